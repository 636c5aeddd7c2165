// Host names from requests against the public-suffix rules: any text gives a domain or the
// empty text; a domain is the host's own tail, lower-cased, at a label boundary, and the domain
// of a well-formed host name is its own registrable domain.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "technology/ws/PublicSuffixList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    static const technology::ws::PublicSuffixList list;
    const util::String host = bxfuzz::text(data, size);
    const std::string domain = bxfuzz::bytes(list.getDomainForHost(host));
    if (domain.empty()) {
        return 0;
    }
    std::string lowered(reinterpret_cast<const char*>(data), size);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!lowered.empty() && lowered.back() == '.') {
        lowered.pop_back();
    }
    BXFUZZ_CHECK(domain.size() <= lowered.size());
    BXFUZZ_CHECK(lowered.compare(lowered.size() - domain.size(), domain.size(), domain) == 0);
    BXFUZZ_CHECK(domain.size() == lowered.size() || lowered[lowered.size() - domain.size() - 1] == '.');
    // Only letters, digits, '-' and '.': a tail of other text may look like an address.
    if (lowered.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") != std::string::npos) {
        return 0;
    }
    const util::String domainText(domain.data(), static_cast<int>(domain.size()));
    BXFUZZ_CHECK(bxfuzz::bytes(list.getDomainForHost(domainText)) == domain);
    return 0;
}
