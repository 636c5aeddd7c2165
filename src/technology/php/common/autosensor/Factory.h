#ifndef BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_FACTORY_H
#define BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_FACTORY_H

#include <apr.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "technology/ws/config/SnapshotRef.h"
#include "util/AprPool.h"

namespace agent {
namespace communication {
class AbstractByteBuffer;
}  // namespace communication
}  // namespace agent
namespace technology {
namespace ws {
class SubAgentCore;
}  // namespace ws
}  // namespace technology
namespace util {
class AprThread;
class Log;
class NonReentrantAtomicLock;
}  // namespace util

namespace autosensor {

class AutoSensor;
class SnapShotWorker;
class StackTrace;
struct SnapShot;

// The names behind a method id.
struct ClassMethod_t {
    std::string file;
    std::string className;
    std::string method;
};

// One per process: the registered request stacks, the sampler thread that copies them at the
// configured rate, the worker thread that sends the copies, and the method-id map the worker
// names methods from. `lock` guards stacks and queue, `methodLock` the method map, its filter
// and the revision; the two are never held together.
class Factory {
public:
    static constexpr apr_int64_t IDLE_POLL_MICROS = 50000;
    static constexpr apr_int64_t WORKER_PAUSE_MICROS = 20000;
    static constexpr size_t MAX_METHODS = 100000;
    static constexpr uint64_t THREAD_STACK_SIZE = 0x400000;

    // The process-wide factory; the first caller creates it and starts its threads.
    static Factory* getInstance(technology::ws::SubAgentCore* core);
    // The process-wide factory when one was made, else null.
    static Factory* getExisting() noexcept { return instance_.load(std::memory_order_acquire); }
    // Stops the process-wide factory's threads, forgets it and deletes factory (the caller
    // passes the process-wide one; null when there is none).
    static void shutdown(Factory* factory);

    // A factory of its own, threads not started (the process-wide one is made by getInstance).
    explicit Factory(technology::ws::SubAgentCore* core);
    virtual ~Factory();
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    virtual void startThreads();
    virtual void stopThreads();

    // Microseconds between two samples; 0 switches sampling and new stacks off.
    void setSamplingInterval(apr_int64_t micros);
    apr_int64_t getSamplingInterval() const noexcept { return interval_.load(std::memory_order_relaxed); }

    // A new registered stack whose root frame is (file, class, function) when all three are
    // given, else "PHP Execution"; null when sampling is off.
    StackTrace* createStackTrace(apr_int32_t tagId, const technology::ws::config::SnapshotRef& configuration,
                                 const char* function, const char* className, const char* file);
    // Unregisters and deletes the stack (null is ignored).
    void releaseStackTrace(StackTrace* stack) noexcept;

    // In a forked child (another process id than the threads were started in): drops what the
    // parent's threads left and starts the threads anew. Otherwise nothing.
    void restartAfterFork();

    // One sampling pass: every registered non-empty stack is copied into the queue.
    void snapshotAll();
    // One worker pass: every queued snapshot is written and sent, or discarded.
    void processQueue();

    // Registers (file, class, method) and stores its id; returns false when the map could not
    // take it (the caller tries again on the method's next call). generation receives the map
    // generation the method is registered in.
    bool registerMethod(const char* file, const char* className, const char* method, apr_int32_t& id,
                        apr_uint32_t& generation) noexcept;
    // Under methodLock: the revision the method map belongs to.
    apr_int32_t getRevision();
    // Under methodLock: writes the new-method frame entry of id (0x80 + flag, file, name) into
    // buffer; false when the map does not know the id.
    bool writeMethodEntry(apr_int32_t id, uint8_t frameFlag, agent::communication::AbstractByteBuffer& buffer);
    // Under lock: the oldest queued snapshot, or null.
    SnapShot* takeSnapShot();

    technology::ws::SubAgentCore* getCore() const noexcept { return core_; }
    util::Log* getLog() const noexcept { return log_; }
    size_t getStackCount();
    size_t getQueueLength();
    size_t getMethodCount();
    pid_t getPid() const noexcept { return pid_; }
    bool isSamplerStarted() const noexcept;
    bool isWorkerStarted() const noexcept;

    // Test seams. The tick count of a sample (default: the stack configuration's clock) and
    // the pause of either thread (default: a wait that stopThreads cuts short).
    using TickSource = std::function<apr_int64_t(const StackTrace&)>;
    using Pause = std::function<void(apr_int64_t micros)>;
    void setTickSource(TickSource source) { tickSource_ = std::move(source); }
    void setPause(Pause pause) { pause_ = std::move(pause); }
    const Pause& getPause() const noexcept { return pause_; }
    apr_int64_t getTickCount(const StackTrace& stack) const;

private:
    friend class StackTrace;

    void initialise();
    void clearMethods();
    void deleteStacksAndQueue() noexcept;
    bool filterHas(apr_uint32_t id) const noexcept;

    technology::ws::SubAgentCore* core_;
    util::AprPool pool_;
    util::Log* log_;
    std::vector<StackTrace*> stacks_;
    util::NonReentrantAtomicLock* lock_;
    util::NonReentrantAtomicLock* methodLock_;
    std::deque<SnapShot*> queue_;
    std::atomic<apr_int64_t> interval_;
    AutoSensor* sampler_;
    util::AprThread* samplerThread_;
    SnapShotWorker* worker_;
    util::AprThread* workerThread_;
    std::unordered_map<apr_int32_t, ClassMethod_t> methods_;
    apr_int32_t revision_;
    std::unique_ptr<apr_uint32_t[]> filter_;
    pid_t pid_;
    // Counts the times the method map was emptied; a function record registered in an older
    // generation registers again.
    std::atomic<apr_uint32_t> generation_;
    TickSource tickSource_;
    Pause pause_;

    static std::atomic<Factory*> instance_;
    static std::atomic<apr_uint32_t> initWord_;
};

}  // namespace autosensor

#endif
