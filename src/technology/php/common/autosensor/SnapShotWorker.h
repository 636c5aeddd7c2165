#ifndef BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_SNAPSHOTWORKER_H
#define BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_SNAPSHOTWORKER_H

#include <apr.h>

#include <set>

#include "agent/communication/ByteBuffer.h"
#include "technology/php/common/autosensor/AutoSensor.h"

namespace technology {
namespace ws {
class SubAgentCore;
}  // namespace ws
}  // namespace technology
namespace util {
class Log;
}  // namespace util

namespace autosensor {

struct SnapShot;

// The worker: writes each queued snapshot as a snapshot record in a report of its own. A
// method's names go out the first time its id is sent in the current revision; later frames
// carry the id alone.
class SnapShotWorker : public StoppableRunnable {
public:
    static constexpr apr_uint32_t BUFFER_SIZE = 64 * 1024;

    explicit SnapShotWorker(Factory* factory);
    void* run(apr_thread_t* thread, void* argument) override;

    // Sends or discards every queued snapshot.
    void processQueue();

    const std::set<apr_int32_t>& getSentIds() const noexcept { return sentIds_; }

private:
    void process(const SnapShot& snapshot);
    void writeAndSend(const SnapShot& snapshot);

    technology::ws::SubAgentCore* core_;
    std::set<apr_int32_t> sentIds_;
    apr_int32_t revision_;
    util::Log* log_;
    agent::communication::ByteBuffer buffer_;
};

}  // namespace autosensor

#endif
