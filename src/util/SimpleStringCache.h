#ifndef BX_UTIL_SIMPLESTRINGCACHE_H
#define BX_UTIL_SIMPLESTRINGCACHE_H

#include <apr_pools.h>

#include <cstddef>
#include <cstdint>

#include "util/AprPool.h"
#include "util/HashMap.h"
#include "util/Mutex.h"
#include "util/String.h"

namespace util {

// Gives each distinct text a small id, 0..0x7FFF, handed out in turn. When the ids wrap, a new
// text takes over the id of the text that held it, and that text is forgotten. Safe for
// several threads through its one re-entrant lock.
class SimpleStringCache {
public:
    // A signed 16-bit id; -1 stands for no id. Keyed in maps by its two bytes.
    struct Id {
        constexpr Id() noexcept : value(-1) {}
        constexpr Id(int16_t v) noexcept : value(v) {}  // NOLINT: ids are plain numbers
        bool isValid() const noexcept { return value >= 0; }
        bool operator==(const Id& other) const noexcept { return value == other.value; }
        bool operator!=(const Id& other) const noexcept { return value != other.value; }

        int16_t value;
    };

    static const Id NO_ID;
    static constexpr int16_t MAX_ID = 0x7FFF;

    explicit SimpleStringCache(apr_pool_t* parent);
    virtual ~SimpleStringCache();

    SimpleStringCache(const SimpleStringCache&) = delete;
    SimpleStringCache& operator=(const SimpleStringCache&) = delete;

    // The id of the text, or NO_ID.
    Id find(const char* text);
    // The id of the text, assigning the next one (and evicting its previous text) if needed.
    Id getId(const char* text);
    // Forgets every text; numbering goes on where it stood.
    void clear();

    size_t size();
    // The text holding the id, copied to out; false when no text holds it.
    bool getText(Id id, String& out);

private:
    AprPool pool_;
    Mutex lock_;
    HashMap<String, Id> textToId_;
    HashMap<Id, String> idToText_;
    int16_t nextId_;
};

}  // namespace util

#endif
