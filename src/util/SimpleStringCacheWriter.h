#ifndef BX_UTIL_SIMPLESTRINGCACHEWRITER_H
#define BX_UTIL_SIMPLESTRINGCACHEWRITER_H

#include <apr_pools.h>

#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/SimpleStringCache.h"

namespace agent {
namespace communication {
class EventBuffer;
}  // namespace communication
}  // namespace agent

namespace util {

// The string cache of a writer that puts texts into buffers of type Buffer as small ids, sending
// each text along with its id the first time. Besides the cache's own lock it has an outer lock:
// a writer holds it from the lookup of a text until the buffer that announces the text is
// complete, and clear waits for it, so the peer never sees an id whose text was forgotten
// between the lookup and the announcement.
template <class Buffer>
class SimpleStringCacheWriter : public SimpleStringCache {
public:
    explicit SimpleStringCacheWriter(apr_pool_t* parent);
    ~SimpleStringCacheWriter() override;

    // The outer lock (re-entrant) that a writer holds while it fills one buffer.
    Mutex& getWriterLock() noexcept { return writerLock_; }

    using SimpleStringCache::getId;
    // The id of the text, assigning one if needed; isNew tells whether the text got its id now
    // (or got a fresh one after the ids wrapped), so its text has to be sent with it.
    Id getId(const char* text, bool& isNew);

    // Forgets every text, after the writer in the middle of a buffer (if any) is done.
    void clear();

private:
    AprPool pool_;
    Mutex writerLock_;
};

extern template class SimpleStringCacheWriter<agent::communication::EventBuffer>;

}  // namespace util

#endif
