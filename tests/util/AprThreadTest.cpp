/*
 * Tests AprThread, which runs a Runnable's run method on a new thread, passing the given argument
 * and the thread's apr_thread_t handle. start creates the thread, isStarted tells whether a handle
 * is held, and join waits and then drops it. Joining without a handle, or starting while a handle
 * is held, raises AprException with status 22, and a joined object may be started again. The
 * destructor joins, clearHandle forgets a thread without joining, as a forked child has to, and
 * the stack size given to start only ever raises the pthread default.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Exceptions.h"
#include "util/Runnable.h"

namespace {

using util::AprThread;
using util::Runnable;

// A body that records what it was given and can be held until the test releases it.
class RecordingBody : public Runnable {
public:
    // With hold true, run blocks after recording its inputs until release is called.
    explicit RecordingBody(bool hold = false) : hold_(hold) {}

    // Handle and argument are recorded and entered_ signalled before the hold, so awaitEntered
    // returns while the body is still held.
    void* run(apr_thread_t* thread, void* argument) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            handle_ = thread;
            argument_ = argument;
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_; });
        }
        pthread_attr_t attributes;
        // The stack size is read from the running thread's own attributes, so the tests see what
        // the thread was really given.
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stackSize_);
            pthread_attr_destroy(&attributes);
        }
        runs_.fetch_add(1);
        // Returning the argument makes it the thread's result.
        return argument;
    }

    void awaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }

    int runs() const { return runs_.load(); }
    apr_thread_t* handle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handle_;
    }
    void* argument() {
        std::lock_guard<std::mutex> lock(mutex_);
        return argument_;
    }
    // Read without the mutex; the tests read it only after join, which orders it after the body's
    // write.
    size_t stackSize() const { return stackSize_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_;
    bool entered_ = false;
    apr_thread_t* handle_ = nullptr;
    void* argument_ = nullptr;
    size_t stackSize_ = 0;
    // Atomic because the test thread reads it while a body may still be running.
    std::atomic<int> runs_{0};
};

class ThrowingBody : public Runnable {
public:
    // Throws out of run to show the exception does not reach join.
    void* run(apr_thread_t*, void*) override { throw std::runtime_error("body failed"); }
};

// Returns after a short pause, so that a caller that did not wait would see it unfinished.
class SlowBody : public Runnable {
public:
    void* run(apr_thread_t*, void*) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        done = true;
        return nullptr;
    }
    std::atomic<bool> done{false};
};

// Turns an AprException from join into its status, and a normal return into APR_SUCCESS.
apr_status_t joinStatus(AprThread& thread) {
    try {
        thread.join();
    } catch (const util::AprException& error) {
        return error.getStatus();
    }
    return APR_SUCCESS;
}

// A freshly initialised attribute set gives the default stack size of new threads.
size_t defaultStackSize() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

class AprThreadTest : public ::testing::Test {
protected:
    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "AprThreadTest"};
};

TEST_F(AprThreadTest, BodyRunsOnItsOwnThreadWithHandleAndArgument) {
    RecordingBody body;
    int argument = 0;
    AprThread thread(&body, &argument, pool_);
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(0, body.runs());  // the constructor does not start
    thread.start();
    EXPECT_TRUE(thread.isStarted());
    thread.join();
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(1, body.runs());
    EXPECT_NE(nullptr, body.handle());
    EXPECT_EQ(&argument, body.argument());
}

TEST_F(AprThreadTest, JoinWithoutAThreadRaisesStatus22) {
    RecordingBody body;
    AprThread thread(&body, nullptr, pool_);
    EXPECT_EQ(22, joinStatus(thread));  // never started
    thread.start();
    EXPECT_EQ(APR_SUCCESS, joinStatus(thread));
    EXPECT_EQ(22, joinStatus(thread));  // already joined
    // It may be started again once joined.
    thread.start();
    EXPECT_EQ(APR_SUCCESS, joinStatus(thread));
    EXPECT_EQ(2, body.runs());
}

TEST_F(AprThreadTest, StartWhileAThreadIsHeldIsRefused) {
    RecordingBody body(true);
    AprThread thread(&body, nullptr, pool_);
    // The held body keeps the thread running, so the second start finds a handle still held.
    thread.start();
    try {
        thread.start();
        ADD_FAILURE() << "second start accepted";
    } catch (const util::AprException& error) {
        EXPECT_EQ(22, error.getStatus());
    }
    body.release();
    thread.join();
    EXPECT_EQ(1, body.runs());
}

TEST_F(AprThreadTest, DestructorWaitsForTheBody) {
    SlowBody body;
    {
        AprThread thread(&body, nullptr, pool_);
        thread.start();
    }
    // The scope ended only after the destructor joined, so the 30 ms body has finished.
    EXPECT_TRUE(body.done.load());
}

TEST_F(AprThreadTest, ClearHandleForgetsWithoutJoining) {
    RecordingBody body(true);
    std::unique_ptr<AprThread> thread(new AprThread(&body, nullptr, pool_));
    thread->start();
    body.awaitEntered();
    // The handle is dropped while the body is still held, so the object no longer knows the
    // running thread.
    thread->clearHandle();
    EXPECT_FALSE(thread->isStarted());
    // The body is still held, so a join here would block; the cleared object does not join.
    EXPECT_EQ(22, joinStatus(*thread));
    body.release();
    apr_status_t result = APR_SUCCESS;
    // The test joins the thread itself, through the handle the body recorded.
    EXPECT_EQ(APR_SUCCESS, apr_thread_join(&result, body.handle()));
    thread.reset();  // must not join the already joined thread again
    EXPECT_EQ(1, body.runs());
}

TEST_F(AprThreadTest, ForkedChildClearsTheInheritedHandleAndStartsAgain) {
    RecordingBody parentBody(true);
    AprThread thread(&parentBody, nullptr, pool_);
    thread.start();
    parentBody.awaitEntered();

    // fork copies only the calling thread, so the child holds a handle to a thread that does not
    // exist there.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's thread does not exist here: joining it would block for ever.
        alarm(20);
        thread.clearHandle();
        RecordingBody childBody;
        AprThread again(&childBody, nullptr, pool_);
        again.start();
        again.join();
        // _exit skips the destructors of the objects copied from the parent; the exit code tells
        // whether the new body ran exactly once.
        _exit(childBody.runs() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
    parentBody.release();
    thread.join();
    EXPECT_EQ(1, parentBody.runs());
}

TEST_F(AprThreadTest, StackSizeOnlyEverGrowsTheDefault) {
    const size_t standard = defaultStackSize();
    ASSERT_GT(standard, 0u);
    // 0, 64 KiB and half the default all give the default; only a request above it, twice the
    // default, is used as given.
    const struct {
        uint64_t requested;
        size_t expected;
    } cases[] = {
        {0, standard},
        {64 * 1024, standard},
        {standard / 2, standard},
        {standard * 2, standard * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        RecordingBody body;
        AprThread thread(&body, nullptr, pool_);
        thread.start(c.requested);
        thread.join();
        EXPECT_EQ(c.expected, body.stackSize());
    }
}

TEST_F(AprThreadTest, ExceptionFromTheBodyStaysOnItsThread) {
    ThrowingBody body;
    AprThread thread(&body, nullptr, pool_);
    thread.start();
    // The body's exception does not reach join, which still succeeds.
    EXPECT_EQ(APR_SUCCESS, joinStatus(thread));
}

TEST_F(AprThreadTest, CreateStartsAndRunAndWaitJoins) {
    RecordingBody first;
    int argument = 0;
    // create starts the thread at once, here with a null pool.
    std::unique_ptr<AprThread> thread(AprThread::create(&first, &argument, nullptr));
    EXPECT_TRUE(thread->isStarted());
    thread.reset();  // joins
    EXPECT_EQ(1, first.runs());
    EXPECT_EQ(&argument, first.argument());

    RecordingBody second;
    // runAndWait starts and joins in one call, so the body has run by the time it returns.
    AprThread::runAndWait(&second, &argument, pool_);
    EXPECT_EQ(1, second.runs());
}

}  // namespace
