/*
 * Implements the stop flag and the interruptible wait shared by both autosensor threads, and the
 * sampler loop that asks the factory for a snapshot pass at each interval.
 */
#include "technology/php/common/autosensor/AutoSensor.h"

#include <chrono>

#include "technology/php/common/HostBoundary.h"
#include "technology/php/common/autosensor/Factory.h"

namespace autosensor {

void StoppableRunnable::stop() {
    {
        // Setting the flag under the mutex means a waiter that has just checked the predicate
        // cannot miss the notify.
        std::lock_guard<std::mutex> guard(mutex_);
        stop_.store(1, std::memory_order_release);
    }
    wake_.notify_all();
}

void StoppableRunnable::pause(apr_int64_t micros) {
    const Factory::Pause& seam = factory_->getPause();
    if (seam) {
        seam(micros);
        return;
    }
    std::unique_lock<std::mutex> guard(mutex_);
    wake_.wait_for(guard, std::chrono::microseconds(micros), [this] { return isStopped(); });
}

void* AutoSensor::run(apr_thread_t*, void*) {
    apr_int64_t interval = factory_->getSamplingInterval();
    while (!isStopped()) {
        if (interval > 0) {
            BX_BOUNDARY([&] { factory_->snapshotAll(); });
        }
        // The interval is read again each round, so a change, or sampling switched on or off,
        // applies from the next pause.
        interval = factory_->getSamplingInterval();
        pause(interval > 0 ? interval : Factory::IDLE_POLL_MICROS);
    }
    return nullptr;
}

}  // namespace autosensor
