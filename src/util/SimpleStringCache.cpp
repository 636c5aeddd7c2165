/*
 * Maps texts to 16-bit ids and back with two hash maps kept in step, both built on the cache's own
 * pool, with every operation under one mutex. New ids come from nextId_ in turn, and when an id is
 * reused, getId drops its old text from both maps, so each id names at most one text.
 */
#include "util/SimpleStringCache.h"

#include "util/AutoLock.h"

namespace util {

// Out-of-class definition of the static member, so NO_ID can be bound by reference.
const SimpleStringCache::Id SimpleStringCache::NO_ID;

SimpleStringCache::SimpleStringCache(apr_pool_t* parent)
    : pool_(parent, String()),
      lock_(pool_.getPool(), ""),
      textToId_(pool_.getPool()),
      idToText_(pool_.getPool()),
      nextId_(0) {}

// Members go in reverse order: both maps (emptied by their destructors), the lock, the pool.
SimpleStringCache::~SimpleStringCache() = default;

SimpleStringCache::Id SimpleStringCache::find(const char* text) {
    AutoLock<Mutex> guard(&lock_);
    const Id* id = textToId_.get(String(text));
    return id != nullptr ? *id : NO_ID;
}

SimpleStringCache::Id SimpleStringCache::getId(const char* text) {
    AutoLock<Mutex> guard(&lock_);
    String key(text);
    const Id* known = textToId_.get(key);
    if (known != nullptr) {
        return *known;
    }
    Id id(nextId_);
    const String* previous = idToText_.get(id);
    if (previous != nullptr) {
        // The ids have wrapped: the text that held this id is forgotten.
        textToId_.remove(*previous);
    }
    idToText_.put(id, key);
    textToId_.put(key, id);
    // Example: after 0x7FFF is handed out, nextId_ goes back to 0. The cast is needed because
    // nextId_ + 1 is an int.
    nextId_ = nextId_ == MAX_ID ? 0 : static_cast<int16_t>(nextId_ + 1);
    return id;
}

void SimpleStringCache::clear() {
    AutoLock<Mutex> guard(&lock_);
    textToId_.clear();
    idToText_.clear();
}

size_t SimpleStringCache::size() {
    AutoLock<Mutex> guard(&lock_);
    return textToId_.size();
}

bool SimpleStringCache::getText(Id id, String& out) {
    AutoLock<Mutex> guard(&lock_);
    const String* text = idToText_.get(id);
    if (text == nullptr) {
        return false;
    }
    out = *text;
    return true;
}

}  // namespace util
