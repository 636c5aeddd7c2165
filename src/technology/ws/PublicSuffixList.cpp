#include "technology/ws/PublicSuffixList.h"

#include "util/ArrayList.h"
#include "util/IpRange.h"
#include "util/Mutex.h"

namespace technology {
namespace ws {

namespace {

// Characters that would let a host name break out of the places its domain is written to
// (script tags, the configuration attribute, cookie headers).
bool hasRejectedCharacter(const util::String& host) {
    const char* data = host.c_str();
    for (int i = 0; i < host.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '<' || c == '>' || c == '"' || c == '|' || c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// A label is empty when the name starts or ends with a dot or holds two in a row.
bool hasEmptyLabel(const util::String& name) {
    return name.startsWith(".") || name.endsWith(".") || name.indexOf(util::String("..")) >= 0;
}

bool isIpAddress(const util::String& host) {
    unsigned char address[util::IpRange::ADDRESS_LENGTH];
    unsigned char mask[util::IpRange::ADDRESS_LENGTH];
    return util::IpRange::parseAddress(host, address, mask);
}

}  // namespace

PublicSuffixList::PublicSuffixList() : PublicSuffixList(builtInTables()) {}

PublicSuffixList::PublicSuffixList(const RuleTables& tables)
    : pool_(static_cast<apr_pool_t*>(nullptr), "PublicSuffixList"),
      rules_(new util::HashSet<const char*>(pool_.getPool())),
      wildcards_(new WildcardMap(pool_.getPool())),
      exceptions_(new util::HashSet<const char*>(pool_.getPool())) {
    wildcards_->setLock(new util::Mutex(wildcards_->getPool(), "HashMapMutex"));
    for (size_t i = 0; i < tables.ruleCount; ++i) {
        rules_->add(tables.rules[i]);
    }
    for (size_t i = 0; i < tables.wildcardCount; ++i) {
        wildcards_->put(tables.wildcards[i], 0);
    }
    for (size_t i = 0; i < tables.exceptionCount; ++i) {
        exceptions_->add(tables.exceptions[i]);
    }
}

PublicSuffixList::~PublicSuffixList() {
    exceptions_.reset();
    wildcards_.reset();
    rules_.reset();
}

util::String PublicSuffixList::getDomainForHost(const util::String& fullHost) const {
    // A fully qualified name ends with one dot that belongs to no label: without it
    // "www.example.co.uk." is looked up as "www.example.co.uk", not given "co.uk." as its domain.
    const util::String host = fullHost.endsWith(".") ? fullHost.substring(0, fullHost.length() - 1) : fullHost;
    if (host.isEmpty() || host.equalsIgnoreCase("localhost") || hasRejectedCharacter(host) ||
        hasEmptyLabel(host) || isIpAddress(host)) {
        return util::String();
    }

    // One lower-cased copy; every suffix is a tail of it, so each is already NUL-terminated
    // and the lookups need no further copies.
    util::String lowered = util::String::copyOf(host);
    char* buffer = lowered.getBuffer();
    for (int i = 0; i < lowered.length(); ++i) {
        // ASCII only, whatever locale the host process has set: UTF-8 labels stay intact.
        if (buffer[i] >= 'A' && buffer[i] <= 'Z') {
            buffer[i] = static_cast<char>(buffer[i] - 'A' + 'a');
        }
    }
    const char* text = lowered.c_str();
    const int length = lowered.length();

    util::ArrayList<int> starts(8);
    for (int position = 0; position < length;) {
        starts.add(position);
        int dot = lowered.indexOf('.', position);
        if (dot < 0) {
            break;
        }
        position = dot + 1;
    }

    const size_t count = starts.size();
    for (size_t i = 0; i < count; ++i) {
        const char* suffix = text + starts[i];
        if (rules_->contains(suffix)) {
            return i == 0 ? util::String() : util::String(text + starts[i - 1]);
        }
        if (exceptions_->contains(suffix)) {
            return util::String(suffix);
        }
        if (wildcards_->containsKey(suffix)) {
            return i < 2 ? util::String() : util::String(text + starts[i - 2]);
        }
    }
    return count < 2 ? util::String() : util::String(text + starts[count - 2]);
}

}  // namespace ws
}  // namespace technology
