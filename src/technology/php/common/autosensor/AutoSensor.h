#ifndef BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_AUTOSENSOR_H
#define BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_AUTOSENSOR_H

#include <apr.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "util/Runnable.h"

namespace autosensor {

class Factory;

// What both autosensor threads share: a stop flag and a pause that stop cuts short.
class StoppableRunnable : public util::Runnable {
public:
    explicit StoppableRunnable(Factory* factory) : factory_(factory), stop_(0) {}
    StoppableRunnable(const StoppableRunnable&) = delete;
    StoppableRunnable& operator=(const StoppableRunnable&) = delete;

    void stop();
    bool isStopped() const noexcept { return stop_.load(std::memory_order_acquire) != 0; }

protected:
    // Waits micros microseconds, or less when stop is called (the factory's pause seam when set).
    void pause(apr_int64_t micros);

    Factory* factory_;

private:
    std::atomic<uint32_t> stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
};

// The sampler: copies every registered stack at the factory's interval; with sampling off it
// only polls for the interval every 50 ms.
class AutoSensor : public StoppableRunnable {
public:
    explicit AutoSensor(Factory* factory) : StoppableRunnable(factory) {}
    void* run(apr_thread_t* thread, void* argument) override;
};

}  // namespace autosensor

#endif
