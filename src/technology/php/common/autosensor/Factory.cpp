/*
 * Holds the per-process autosensor state: the registered request stacks, the queue of snapshots
 * the sampler thread copies from them, and the method-id map the worker thread reads names from.
 * getInstance builds the single factory and starts both threads; request threads then create and
 * release stacks and register methods, the sampler calls snapshotAll, and the worker calls
 * takeSnapShot and writeMethodEntry. A new recovery revision or an over-full map empties the map
 * and bumps the generation, so that records register again.
 */
#include "technology/php/common/autosensor/Factory.h"

#include <apr_time.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/Buffer.h"
#include "technology/php/common/autosensor/AutoSensor.h"
#include "technology/php/common/autosensor/MethodId.h"
#include "technology/php/common/autosensor/SnapShot.h"
#include "technology/php/common/autosensor/SnapShotWorker.h"
#include "technology/php/common/autosensor/StackTrace.h"
#include "technology/php/config/PhpConfig.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/AprThread.h"
#include "util/AutoLock.h"
#include "util/ForkableLog.h"
#include "util/Log.h"
#include "util/NonReentrantAtomicLock.h"

namespace autosensor {

namespace {

// Filter words are indexed by the high 16 bits of an id, so 65536 of them cover every id.
constexpr size_t FILTER_WORDS = 65536;
constexpr apr_int16_t CCSID_UTF8 = 1209;
constexpr const char ROOT_FILE[] = "-";
constexpr const char ROOT_METHOD[] = "PHP Execution";

bool debugging() { return technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_AUTOSENSOR); }

using Guard = util::AutoLock<util::NonReentrantAtomicLock>;

}  // namespace

std::atomic<Factory*> Factory::instance_{nullptr};
std::atomic<apr_uint32_t> Factory::initWord_{0};

// This is double-checked creation. The fast path returns the published factory. Otherwise one
// caller wins initWord_ and builds the factory, and the other callers sleep in 1 ms steps until it
// is published.
Factory* Factory::getInstance(technology::ws::SubAgentCore* core) {
    Factory* factory = instance_.load(std::memory_order_acquire);
    if (factory != nullptr) {
        return factory;
    }
    apr_uint32_t expected = 0;
    if (initWord_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        factory = new Factory(core);
        instance_.store(factory, std::memory_order_release);
        factory->startThreads();
        return factory;
    }
    while ((factory = instance_.load(std::memory_order_acquire)) == nullptr) {
        apr_sleep(1000);
    }
    return factory;
}

// Resetting initWord_ as well as instance_ lets a later getInstance build a new factory.
void Factory::shutdown(Factory* factory) {
    Factory* instance = instance_.load(std::memory_order_acquire);
    if (instance != nullptr) {
        instance->stopThreads();
    }
    instance_.store(nullptr, std::memory_order_release);
    initWord_.store(0, std::memory_order_release);
    delete factory;
}

Factory::Factory(technology::ws::SubAgentCore* core)
    : core_(core),
      pool_(nullptr, util::String("autosensor")),
      log_(nullptr),
      lock_(nullptr),
      methodLock_(nullptr),
      interval_(0),
      sampler_(nullptr),
      samplerThread_(nullptr),
      worker_(nullptr),
      workerThread_(nullptr),
      revision_(0),
      filter_(new apr_uint32_t[FILTER_WORDS]),
      pid_(0),
      generation_(1) {
    methods_.reserve(10);
    initialise();
}

// stopThreads runs before anything is deleted, since either thread may still use the stacks, the
// queue, the locks or its runnable.
Factory::~Factory() {
    try {
        stopThreads();
    } catch (...) {
        util::Log::logTo(log_, util::Log::WARNING, "autosensor threads did not stop cleanly");
    }
    deleteStacksAndQueue();
    delete samplerThread_;
    delete workerThread_;
    delete sampler_;
    delete worker_;
    delete lock_;
    delete methodLock_;
}

// Builds the locks, runnables and thread objects from the factory's pool. restartAfterFork calls
// it again in a child, which replaces these pointers without deleting the old objects.
void Factory::initialise() {
    lock_ = new util::NonReentrantAtomicLock(pool_.getPool(), "php autosensor factory");
    methodLock_ = new util::NonReentrantAtomicLock(pool_.getPool(), "php autosensor factory (mid)");
    log_ = core_ != nullptr ? core_->getLog() : nullptr;
    sampler_ = new AutoSensor(this);
    samplerThread_ = new util::AprThread(sampler_, nullptr, pool_.getPool());
    worker_ = new SnapShotWorker(this);
    workerThread_ = new util::AprThread(worker_, nullptr, pool_.getPool());
    std::memset(filter_.get(), 0, FILTER_WORDS * sizeof(apr_uint32_t));
    pid_ = ::getpid();
}

void Factory::startThreads() {
    samplerThread_->start(THREAD_STACK_SIZE);
    workerThread_->start(THREAD_STACK_SIZE);
}

// Each thread is stopped and joined only if it was started, so a factory whose threads never ran
// can still be destroyed.
void Factory::stopThreads() {
    if (samplerThread_->isStarted()) {
        sampler_->stop();
        samplerThread_->join();
    }
    if (workerThread_->isStarted()) {
        worker_->stop();
        workerThread_->join();
    }
}

bool Factory::isSamplerStarted() const noexcept { return samplerThread_->isStarted(); }
bool Factory::isWorkerStarted() const noexcept { return workerThread_->isStarted(); }

void Factory::setSamplingInterval(apr_int64_t micros) {
    interval_.store(micros, std::memory_order_relaxed);
    if (debugging()) {
        util::Log::logTo(log_, util::Log::DEBUG, "setting new autosensor rate to %ld", static_cast<long>(micros));
    }
}

StackTrace* Factory::createStackTrace(apr_int32_t tagId, const technology::ws::config::SnapshotRef& configuration,
                                      const char* function, const char* className, const char* file) {
    // An interval of 0 means sampling is off, so no stack is registered and the caller gets null.
    if (getSamplingInterval() == 0) {
        if (debugging()) {
            util::Log::logTo(log_, util::Log::DEBUG, "autosensor sampling rate == 0 => will not create new stacktrace");
        }
        return nullptr;
    }
    const apr_int32_t recoveryRevision = configuration ? configuration->phpConfig.autosensorRevision.value : 0;
    apr_int32_t revision;
    {
        Guard guard(methodLock_);
        // The map is emptied when the configuration's recovery revision differs from the one it
        // was built under, or when it holds more than MAX_METHODS (100000) entries. For example,
        // revision 3 arriving after revision 2 clears the map and stores 3.
        if (recoveryRevision != revision_ || methods_.size() > MAX_METHODS) {
            revision_ = recoveryRevision;
            clearMethods();
            if (debugging()) {
                util::Log::logTo(log_, util::Log::DEBUG, "clearing autosensor cache; new recovery revision = %d",
                                 revision_);
            }
        }
        revision = revision_;
    }
    // The unique_ptr frees the stack if push or the vector insert throws before the stack is
    // handed over.
    std::unique_ptr<StackTrace> stack(new StackTrace(this, log_, tagId, configuration, revision));
    // The root frame's record lives as long as the stack; it is registered once.
    apr_int32_t id = 0;
    bool idSet = false;
    apr_uint32_t generation = 0;
    if (function != nullptr && className != nullptr && file != nullptr) {
        stack->push(file, className, function, 1, id, idSet, generation);
    } else {
        stack->push(ROOT_FILE, nullptr, ROOT_METHOD, 1, id, idSet, generation);
    }
    // lock_ is taken only after the methodLock_ guard above has gone out of scope, so the two
    // locks are not held together here.
    Guard guard(lock_);
    stacks_.push_back(stack.get());
    return stack.release();
}

void Factory::releaseStackTrace(StackTrace* stack) noexcept {
    if (stack == nullptr) {
        return;
    }
    try {
        Guard guard(lock_);
        // Removes every pointer equal to stack. The sampler also takes lock_, so it can no longer
        // copy the stack once this returns.
        stacks_.erase(std::remove(stacks_.begin(), stacks_.end(), stack), stacks_.end());
    } catch (const std::exception& e) {
        // Without the lock the sampler may still read it: leaking it is the safe side.
        util::Log::logTo(log_, util::Log::WARNING, "autosensor stack not released: %s", e.what());
        return;
    }
    stack->releaseConfiguration();
    delete stack;
}

// Called with methodLock_ held. The generation bump tells function records that their cached
// registrations are stale.
void Factory::clearMethods() {
    methods_.clear();
    std::memset(filter_.get(), 0, FILTER_WORDS * sizeof(apr_uint32_t));
    generation_.fetch_add(1, std::memory_order_relaxed);
}

void Factory::deleteStacksAndQueue() noexcept {
    for (StackTrace* stack : stacks_) {
        stack->releaseConfiguration();
        delete stack;
    }
    stacks_.clear();
    for (SnapShot* snapshot : queue_) {
        delete snapshot;
    }
    queue_.clear();
}

void Factory::restartAfterFork() {
    // The process id is the same as at start, so this is not a forked child and there is nothing
    // to do.
    if (pid_ == ::getpid()) {
        return;
    }
    // The parent's threads do not exist here. Their runnables, locks and thread objects are
    // left as they are: a lock or condition a vanished thread held or waited on cannot be
    // destroyed safely, and a few hundred bytes once per fork cost less than a hang.
    samplerThread_->clearHandle();
    workerThread_->clearHandle();
    deleteStacksAndQueue();
    methods_.clear();
    std::memset(filter_.get(), 0, FILTER_WORDS * sizeof(apr_uint32_t));
    // Bumping the generation makes records that registered before the fork register again in the
    // emptied map.
    generation_.fetch_add(1, std::memory_order_relaxed);
    initialise();
    startThreads();
    // pid_ is updated last, so if a step above throws, the next call runs the restart again.
    pid_ = ::getpid();
}

// A tick source set through the seam wins. Otherwise the stack's configuration clock is used, and
// -1 when the stack has no configuration.
apr_int64_t Factory::getTickCount(const StackTrace& stack) const {
    if (tickSource_) {
        return tickSource_(stack);
    }
    const technology::ws::config::SnapshotRef& configuration = stack.getConfiguration();
    return configuration ? configuration->getTickCount() : -1;
}

// Runs on the sampler thread and holds lock_ for the whole pass, so a request thread cannot
// release a stack while it is being copied.
void Factory::snapshotAll() {
    Guard guard(lock_);
    for (StackTrace* stack : stacks_) {
        if (stack->getDepth() == 0) {
            continue;
        }
        std::unique_ptr<SnapShot> snapshot(new SnapShot());
        if (!stack->copyTo(*snapshot)) {
            continue;
        }
        snapshot->tickCount = getTickCount(*stack);
        // The snapshot goes into the queue before release, so a failing push_back still frees it.
        queue_.push_back(snapshot.get());
        snapshot.release();
    }
}

void Factory::processQueue() { worker_->processQueue(); }

SnapShot* Factory::takeSnapShot() {
    Guard guard(lock_);
    if (queue_.empty()) {
        return nullptr;
    }
    SnapShot* snapshot = queue_.front();
    queue_.pop_front();
    return snapshot;
}

// Reads the word picked by the high 16 bits and checks that all of the id's low 16 bits are set in
// it. For example, id 0x00030005 checks bits 0x0005 in word 3.
bool Factory::filterHas(apr_uint32_t id) const noexcept {
    const apr_uint32_t low = id & 0xFFFFu;
    return (filter_[id >> 16] & low) == low;
}

bool Factory::registerMethod(const char* file, const char* className, const char* method, apr_int32_t& id,
                             apr_uint32_t& generation) noexcept {
    id = methodId(file, className, method);
    const apr_uint32_t key = static_cast<apr_uint32_t>(id);
    try {
        Guard guard(methodLock_);
        // Read under the same lock as the map, so the generation handed back matches the map the
        // id went into.
        generation = generation_.load(std::memory_order_relaxed);
        // The filter only says "maybe": other ids share its bits. The map decides.
        if (filterHas(key) && methods_.count(id) != 0) {
            return true;
        }
        // try_emplace leaves an existing entry as it is, so an id whose filter bits were set by
        // other ids is stored only once. Null names are stored as empty texts.
        methods_.try_emplace(id, ClassMethod_t{file != nullptr ? file : "", className != nullptr ? className : "",
                                               method != nullptr ? method : ""});
        // Sets the id's low 16 bits in the word chosen by its high 16 bits, the same bits that
        // filterHas tests.
        filter_[key >> 16] |= key & 0xFFFFu;
        return true;
    } catch (const std::exception& e) {
        util::Log::logTo(log_, util::Log::DEBUG, "autosensor method not registered: %s", e.what());
        return false;
    }
}

apr_int32_t Factory::getRevision() {
    Guard guard(methodLock_);
    return revision_;
}

size_t Factory::getStackCount() {
    Guard guard(lock_);
    return stacks_.size();
}

size_t Factory::getQueueLength() {
    Guard guard(lock_);
    return queue_.size();
}

size_t Factory::getMethodCount() {
    Guard guard(methodLock_);
    return methods_.size();
}

bool Factory::writeMethodEntry(apr_int32_t id, uint8_t frameFlag, agent::communication::AbstractByteBuffer& buffer) {
    // The texts are read under the lock: a cache reset on a request thread may drop the entry
    // as soon as it is released.
    Guard guard(methodLock_);
    auto found = methods_.find(id);
    if (found == methods_.end()) {
        return false;
    }
    const ClassMethod_t& names = found->second;
    // The entry is the flag byte plus 0x80, then the file as UTF-8, then either the method alone
    // or class::method.
    buffer.put(static_cast<apr_byte_t>(0x80 + frameFlag));
    buffer.putUTF8(names.file.c_str(), static_cast<apr_uint32_t>(names.file.size()));
    if (names.className.empty()) {
        buffer.putUTF8(names.method.c_str(), static_cast<apr_uint32_t>(names.method.size()));
        return true;
    }
    const size_t classBytes = names.className.size();
    const size_t methodBytes = names.method.size();
    // The class and method, plus eight bytes for the CCSID, the four-byte length and the two-byte
    // separator, are checked for room before any of them is written.
    if (buffer.remaining() < classBytes + methodBytes + 8) {
        throw agent::communication::Buffer::BufferOverflowException("buffer overflow: custom PHP putUTF8");
    }
    buffer.putShort(CCSID_UTF8);
    // The length covers the class, the two-byte separator and the method. For example, a 3-byte
    // class and a 4-byte method give 9.
    buffer.putInt(static_cast<apr_int32_t>(classBytes + 2 + methodBytes));
    buffer.put(reinterpret_cast<const apr_byte_t*>(names.className.data()), static_cast<apr_uint32_t>(classBytes));
    buffer.put(reinterpret_cast<const apr_byte_t*>("::"), 2);
    buffer.put(reinterpret_cast<const apr_byte_t*>(names.method.data()), static_cast<apr_uint32_t>(methodBytes));
    return true;
}

}  // namespace autosensor
