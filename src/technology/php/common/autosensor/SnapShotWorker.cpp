/*
 * Drains the factory's snapshot queue on its own thread, turning each snapshot into a serialized
 * frame list for the report pool. The factory's revision is checked before, during and after
 * writing, and a mismatch drops the snapshot. A method's names are written in full the first time
 * its id appears after a revision change, and as the bare id after that, as tracked in sentIds_.
 */
#include "technology/php/common/autosensor/SnapShotWorker.h"

#include <exception>
#include <memory>

#include "technology/php/common/HostBoundary.h"
#include "technology/php/common/PhpEventSerializer.h"
#include "technology/php/common/autosensor/Factory.h"
#include "technology/php/common/autosensor/SnapShot.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/Log.h"

namespace autosensor {

namespace {

bool debugging() { return technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_AUTOSENSOR); }

}  // namespace

SnapShotWorker::SnapShotWorker(Factory* factory)
    : StoppableRunnable(factory),
      core_(factory->getCore()),
      revision_(0),
      log_(factory->getLog()),
      buffer_(BUFFER_SIZE) {}

void* SnapShotWorker::run(apr_thread_t*, void*) {
    // Taking the revision before the loop means the first writeAndSend clears sentIds_ only if the
    // revision changes after the thread starts.
    BX_BOUNDARY([&] { revision_ = factory_->getRevision(); });
    while (!isStopped()) {
        BX_BOUNDARY([&] { processQueue(); });
        pause(Factory::WORKER_PAUSE_MICROS);
    }
    return nullptr;
}

void SnapShotWorker::processQueue() {
    for (SnapShot* taken = factory_->takeSnapShot(); taken != nullptr; taken = factory_->takeSnapShot()) {
        // The unique_ptr deletes the snapshot whether process writes it, discards it or throws.
        std::unique_ptr<SnapShot> snapshot(taken);
        process(*snapshot);
    }
}

void SnapShotWorker::process(const SnapShot& snapshot) {
    const apr_int32_t factoryRevision = factory_->getRevision();
    // A snapshot taken under an older method map may carry ids that the current map no longer
    // names, so it is dropped.
    if (snapshot.revision != factoryRevision) {
        if (debugging()) {
            util::Log::logTo(log_, util::Log::DEBUG, "discarding snapshot(1): recovery revision does not match: %d != %d",
                             factoryRevision, snapshot.revision);
        }
        return;
    }
    try {
        // Cleared first, so that bytes left by a snapshot that failed midway are not sent with
        // this one.
        buffer_.clear();
        writeAndSend(snapshot);
    } catch (const std::exception& e) {
        // Typically a stack whose names do not fit the buffer; the next snapshot goes on.
        if (debugging()) {
            util::Log::logTo(log_, util::Log::DEBUG, "discarding snapshot: %s", e.what());
        }
    }
}

void SnapShotWorker::writeAndSend(const SnapShot& snapshot) {
    const apr_int32_t factoryRevision = factory_->getRevision();
    // After a revision change, full names must be sent again, so the record of ids already named
    // is dropped.
    if (factoryRevision != revision_) {
        if (debugging()) {
            util::Log::logTo(log_, util::Log::DEBUG, "SnapShotWorker: clearing method cache; revision changed %d != %d",
                             factoryRevision, revision_);
        }
        sentIds_.clear();
        revision_ = factoryRevision;
    }
    buffer_.putInt(snapshot.tagId);
    buffer_.putLong(snapshot.tickCount);
    // frameCount is at most MAX_FRAMES (1024), so it fits the 16-bit field.
    buffer_.putShort(static_cast<apr_int16_t>(snapshot.frameCount));
    // Ids named in this snapshot count as sent only once it has gone out: a snapshot that is
    // discarded on the way leaves them to be named by the next one.
    std::set<apr_int32_t> named;
    for (uint32_t i = 0; i < snapshot.frameCount; ++i) {
        const apr_int32_t id = snapshot.methodIds[i];
        const uint8_t flag = snapshot.frameFlags[i];
        // An id that was named before, or earlier in this same snapshot, is written as just the
        // flag byte and the id.
        if (sentIds_.count(id) != 0 || named.count(id) != 0) {
            buffer_.put(static_cast<apr_byte_t>(flag));
            buffer_.putInt(id);
            continue;
        }
        if (!factory_->writeMethodEntry(id, flag, buffer_)) {
            if (debugging()) {
                util::Log::logTo(log_, util::Log::DEBUG,
                                 "discarding snapshot(2): the class/method could not be found; the hash is invalid?");
            }
            return;
        }
        named.insert(id);
    }
    // Checked again, because a request thread may have cleared the method map while the entries
    // were being written.
    const apr_int32_t current = factory_->getRevision();
    if (current != revision_) {
        if (debugging()) {
            util::Log::logTo(log_, util::Log::DEBUG, "discarding snapshot(3): recovery revision does not match: %d != %d",
                             current, snapshot.revision);
        }
        return;
    }
    writeAutosensorSnapshot(log_, core_->getReportPool(), revision_, buffer_);
    sentIds_.insert(named.begin(), named.end());
}

}  // namespace autosensor
