/*
 * Keeps configuration as text keys and values in a HashMap with its own Mutex: the typed setters
 * store text, and the typed getters parse it back under the map's lock, answering the caller's
 * default when the key is missing or its text does not parse.
 */
#include "util/Properties.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include "util/AutoLock.h"
#include "util/Mutex.h"

namespace util {

Properties::Properties(apr_pool_t* parent, const String& poolName) : HashMap(parent, poolName) {
    setLock(new Mutex(getPool(), "HashMapMutex"));
}

Properties::~Properties() = default;

bool Properties::setProperty(const String& key, const String& value) {
    put(key, value);
    return true;
}

void Properties::setInt(const String& key, int32_t value) {
    String text;
    text.format("%d", value);
    setProperty(key, text);
}

void Properties::setBool(const String& key, bool value) {
    setProperty(key, value ? "true" : "false");
}

void Properties::putAll(const Properties& other) {
    // Copying a map into itself is skipped; it would take the same lock twice.
    if (&other == this) {
        return;
    }
    AutoLock<Lock> mine(getLock());
    AutoLock<Lock> theirs(other.getLock());
    for (const Entry& entry : other) {
        put(entry.key, entry.value);
    }
}

int Properties::getInt(const String& key, int defaultValue) const {
    AutoLock<Lock> guard(getLock());
    const String* value = get(key);
    if (value == nullptr) {
        return defaultValue;
    }
    const char* text = value->c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 reads "0x1F" as 31 and "010" as 8; trailing text such as "12ab" and values beyond 32
    // bits such as "3000000000" give the default.
    long number = std::strtol(text, &end, 0);
    if (errno == ERANGE || end == nullptr || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
        return defaultValue;
    }
    return static_cast<int>(number);
}

bool Properties::getBool(const String& key, bool defaultValue) const {
    AutoLock<Lock> guard(getLock());
    const String* value = get(key);
    if (value == nullptr) {
        return defaultValue;
    }
    // Exact bytes, case aside: the text type's own equality would also skip white space.
    if (strcasecmp(value->c_str(), "true") == 0) {
        return true;
    }
    if (strcasecmp(value->c_str(), "false") == 0) {
        return false;
    }
    // Any other text, such as "yes", "1" or " true", gives the default.
    return defaultValue;
}

const char* Properties::getString(const String& key, const char* defaultValue) const {
    AutoLock<Lock> guard(getLock());
    const String* value = get(key);
    // The answer points into the stored value, not a copy.
    return value != nullptr ? value->c_str() : defaultValue;
}

String Properties::toString() const {
    String text;
    // Each entry adds a blank first, so keys a=1 and b=2 give " a=1 b=2" in the map's iteration
    // order.
    for (const Entry& entry : *this) {
        // Key and value go in as C texts, as a "%s" conversion would take them.
        text.append(' ');
        text.append(entry.key.c_str());
        text.append('=');
        text.append(entry.value.c_str());
    }
    return text;
}

}  // namespace util
