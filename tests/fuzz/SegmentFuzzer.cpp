// The shared-memory configuration segment as any process that can write the file leaves it:
// the input is the file's bytes from its first header word on (the rest zero), laid over the
// segment a host has mapped, and the host's request-start check then reads it. Whatever the
// header claims, the check gives one of its statuses, never reads past the mapped heap and
// leaves the host with a configuration.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "masteragent/SegmentWriter.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/config/WebserverConfigurationHost.h"

using technology::ws::config::WebserverConfigurationHost;

namespace {

// Small, so that the seeds cover the whole file.
constexpr uint32_t HEAP = 16 * 1024;
constexpr size_t FILE_SIZE = HEAP + WebserverConfigurationHost::SEGMENT_OVERHEAD;

struct Segment {
    std::string path;
    int fd = -1;
    WebserverConfigurationHost* host = nullptr;
};

Segment& segment() {
    static Segment* made = [] {
        auto* s = new Segment;
        s->path = bxfuzz::scratchDirectory() + "/segment";
        {
            masteragent::SegmentWriter writer(s->path, HEAP, 0600);
            writer.initialize(masteragent::SegmentWriter::makeStamp());
            writer.publish(masteragent::ConfigTree());
        }
        s->host = new WebserverConfigurationHost(bxfuzz::log());
        technology::ws::WebserverDirectives directives;
        directives.sharedMemoryHeapSize = static_cast<int32_t>(HEAP);
        directives.sharedMemoryPermissions = 0600;
        s->host->setDirectives(directives);
        // A held spinlock costs a few tries, never a pause.
        WebserverConfigurationHost::LockSettings locks;
        locks.writerAttempts = 1;
        locks.writerTriesPerAttempt = 10;
        locks.writerPauseMicros = 0;
        s->host->setLockSettings(locks);
        s->host->attach(util::String(s->path.c_str()), false);
        BXFUZZ_CHECK(s->host->hasSegment() && !s->host->usesPrivateData());
        s->fd = open(s->path.c_str(), O_RDWR | O_CLOEXEC);
        BXFUZZ_CHECK(s->fd >= 0);
        return s;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    Segment& s = segment();

    std::vector<uint8_t> file(FILE_SIZE, 0);
    std::copy(data, data + std::min(size, FILE_SIZE), file.begin());
    // Bytes that keep the revision and stamp the host last read would only try the quick
    // check: the revision is raised so that the whole header and the tree are read.
    apr_uint32_t revision = 0;
    apr_uint32_t stamp = 0;
    std::memcpy(&revision, &file[WebserverConfigurationHost::OFFSET_REVISION], sizeof(revision));
    std::memcpy(&stamp, &file[WebserverConfigurationHost::OFFSET_INITIALISER_STAMP], sizeof(stamp));
    if (revision == static_cast<apr_uint32_t>(s.host->getRevision()) && stamp == static_cast<apr_uint32_t>(s.host->getStamp())) {
        ++revision;
        std::memcpy(&file[WebserverConfigurationHost::OFFSET_REVISION], &revision, sizeof(revision));
    }
    BXFUZZ_CHECK(pwrite(s.fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));

    apr_int32_t status = WebserverConfigurationHost::STATUS_UNTOUCHED;
    const bool updated = s.host->checkForUpdate(&status);
    BXFUZZ_CHECK(status == WebserverConfigurationHost::STATUS_OK || status == WebserverConfigurationHost::STATUS_LAYOUT_MISMATCH ||
                 status == WebserverConfigurationHost::STATUS_HEAP_TOO_SMALL || status == WebserverConfigurationHost::STATUS_CORRUPT ||
                 status == WebserverConfigurationHost::STATUS_OTHER_ERROR || status == WebserverConfigurationHost::STATUS_UNTOUCHED);
    BXFUZZ_CHECK(!updated || status == WebserverConfigurationHost::STATUS_OK);
    BXFUZZ_CHECK(s.host->getConfiguration());
    // A second look at the same bytes, as the next request makes it.
    (void)s.host->checkForUpdate(&status);
    return 0;
}
