#include "util/SimpleStringCacheWriter.h"

#include "util/AutoLock.h"
#include "util/String.h"

namespace util {

template <class Buffer>
SimpleStringCacheWriter<Buffer>::SimpleStringCacheWriter(apr_pool_t* parent)
    : SimpleStringCache(parent), pool_(parent, String()), writerLock_(pool_.getPool(), "") {}

// The outer lock goes before its pool, then the cache's maps, lock and pool.
template <class Buffer>
SimpleStringCacheWriter<Buffer>::~SimpleStringCacheWriter() = default;

template <class Buffer>
SimpleStringCache::Id SimpleStringCacheWriter<Buffer>::getId(const char* text, bool& isNew) {
    AutoLock<Mutex> guard(&writerLock_);
    // Under the outer lock no other writer hands out ids, so a text not found now is the one
    // this call gives an id to.
    Id known = find(text);
    isNew = !known.isValid();
    return isNew ? SimpleStringCache::getId(text) : known;
}

template <class Buffer>
void SimpleStringCacheWriter<Buffer>::clear() {
    AutoLock<Mutex> guard(&writerLock_);
    SimpleStringCache::clear();
}

// The one kind of buffer the agent writes cached texts into. The type stays incomplete here:
// the cache never touches a buffer, the writers do.
template class SimpleStringCacheWriter<agent::communication::EventBuffer>;

}  // namespace util
