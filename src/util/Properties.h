#ifndef BX_UTIL_PROPERTIES_H
#define BX_UTIL_PROPERTIES_H

#include <apr_pools.h>

#include <cstdint>

#include "util/HashMap.h"
#include "util/String.h"

namespace util {

// Text-to-text property table. Guarded by its own re-entrant mutex ("HashMapMutex"); every
// getter holds it for the whole call and takes it again for the look-up.
class Properties : public HashMap<String, String> {
public:
    // A child pool of parent (a root pool when parent is null) under the given name.
    explicit Properties(apr_pool_t* parent, const String& poolName = "Property_Properties");
    ~Properties() override;

    // An existing key keeps its entry and takes the new value. Always true.
    bool setProperty(const String& key, const String& value);
    // Stored as decimal text ("-5").
    void setInt(const String& key, int32_t value);
    // Stored as "true" or "false".
    void setBool(const String& key, bool value);
    // Copies every entry of other, replacing values of keys present in both.
    void putAll(const Properties& other);

    // The value read as a C integer (decimal, "0x" hexadecimal, leading-0 octal). Texts that
    // are not wholly a number, or lie outside 32 bits, give the default, as does an absent key.
    int getInt(const String& key, int defaultValue) const;
    // "true" or "false" in any case; anything else, and an absent key, gives the default.
    bool getBool(const String& key, bool defaultValue) const;
    // The value's text, valid while its entry lives and keeps its value; else the default.
    const char* getString(const String& key, const char* defaultValue = nullptr) const;

    // Every entry in table order as " key=value", each preceded by one blank. Takes no lock:
    // the owner serialises access.
    String toString() const;
};

}  // namespace util

#endif
