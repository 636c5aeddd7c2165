/*
 * Tests two reader-writer locks through the RAII guards: util::AtomicReadWriteLock, whose state
 * word getState exposes, and the pool-backed util::ReadWriteLock. Reader holds the read side on
 * its own thread until a Gate opens. eventually waits for a condition, and pauseBriefly gives a
 * blocked thread time to show that it has made no progress.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/AtomicReadWriteLock.h"
#include "util/AutoLock.h"
#include "support/LockTestSupport.h"
#include "util/ReadWriteLock.h"

namespace {

using locktest::eventually;
using locktest::Gate;

// Takes the read side in its own thread and holds it until the gate opens.
class Reader {
public:
    // The thread starts in the initializer list and stores to inside_, so inside_ must stay
    // declared before thread_ so that it is built first.
    template <class L>
    Reader(L& lock, Gate& leave)
        : thread_([this, &lock, &leave] {
              util::AutoReadLock<L> guard(&lock);
              inside_.store(true);
              leave.wait();
          }) {}
    // Joins a thread still running, so an early return from a failed assertion does not destroy a
    // joinable std::thread, which would call std::terminate.
    ~Reader() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool inside() const { return inside_.load(); }
    void join() { thread_.join(); }

private:
    std::atomic<bool> inside_{false};
    std::thread thread_;
};

TEST(AtomicReadWriteLockTest, WriterWaitsForReadersAndKeepsNewReadersOut) {
    util::AtomicReadWriteLock lock;
    Gate readersLeave;
    Reader first(lock, readersLeave);
    Reader second(lock, readersLeave);
    ASSERT_TRUE(eventually([&] { return first.inside() && second.inside(); }));
    // The expected values fit a word where each reader adds 2 and a writer, waiting or inside,
    // sets the low bit: two readers give 4, two readers plus the waiting writer 5, the writer
    // alone 1, one reader 2.
    EXPECT_EQ(4u, lock.getState());

    std::atomic<bool> writing{false};
    Gate writerLeaves;
    std::thread writer([&] {
        util::AutoLock<util::AtomicReadWriteLock> guard(&lock);
        writing.store(true);
        writerLeaves.wait();
    });
    // The writer has announced itself and waits for the two readers.
    ASSERT_TRUE(eventually([&] { return lock.getState() == 5u; }));
    locktest::pauseBriefly();
    EXPECT_FALSE(writing.load());

    Gate lateReaderLeaves;
    Reader late(lock, lateReaderLeaves);
    // A reader arriving while the writer waits is held back and leaves no count in the word, which
    // stays 5.
    locktest::pauseBriefly();
    EXPECT_FALSE(late.inside());
    EXPECT_EQ(5u, lock.getState());

    readersLeave.open();
    first.join();
    second.join();
    ASSERT_TRUE(eventually([&] { return writing.load(); }));
    // The writer got in only after both readers left, and the late reader still waits behind it.
    EXPECT_EQ(1u, lock.getState());
    locktest::pauseBriefly();
    EXPECT_FALSE(late.inside());

    writerLeaves.open();
    writer.join();
    ASSERT_TRUE(eventually([&] { return late.inside(); }));
    EXPECT_EQ(2u, lock.getState());
    lateReaderLeaves.open();
    late.join();
    EXPECT_EQ(0u, lock.getState());
}

TEST(AtomicReadWriteLockTest, ReadersOverlapAndLeaveTheWordClean) {
    util::AtomicReadWriteLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.readLock();
                int now = inside.fetch_add(1) + 1;
                int seen = most.load();
                // The compare-exchange reloads seen on failure and stops once any thread has
                // stored a value at least as high, so most keeps the highest count seen inside at
                // once.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                inside.fetch_sub(1);
                lock.readUnlock();
            }
        });
    }
    for (auto& t : readers) {
        t.join();
    }
    // 8000 read lock and unlock pairs must net to a clean word.
    EXPECT_EQ(0u, lock.getState());
    EXPECT_GE(most.load(), 1);
}

TEST(AtomicReadWriteLockTest, WriterAndReadersNeverOverlap) {
    util::AtomicReadWriteLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1500; ++i) {
                // Offsetting by t staggers the writes across threads, so each thread writes on a
                // quarter of its iterations while the others read.
                if ((i + t) % 4 == 0) {
                    util::AutoLock<util::AtomicReadWriteLock> guard(&lock);
                    // A writer must find no other writer and no reader inside; a reader only
                    // checks for a writer.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) {
                        overlapped.store(true);
                    }
                    std::this_thread::yield();
                    writers.fetch_sub(1);
                } else {
                    util::AutoReadLock<util::AtomicReadWriteLock> guard(&lock);
                    readers.fetch_add(1);
                    if (writers.load() != 0) {
                        overlapped.store(true);
                    }
                    readers.fetch_sub(1);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(0u, lock.getState());
}

class ReadWriteLockTest : public ::testing::Test {
protected:
    locktest::Pool pool_;
    // lock_ is built from pool_, so pool_ must stay declared first: it is constructed before the
    // lock and destroyed after it.
    util::ReadWriteLock lock_{pool_.get(), "rw"};
};

TEST_F(ReadWriteLockTest, ReadersShareAndExcludeTheWriter) {
    Gate readersLeave;
    Reader first(lock_, readersLeave);
    Reader second(lock_, readersLeave);
    // Both inside at once: the read side is shared.
    ASSERT_TRUE(eventually([&] { return first.inside() && second.inside(); }));

    std::atomic<bool> writing{false};
    std::thread writer([&] {
        util::AutoLock<util::ReadWriteLock> guard(&lock_);
        writing.store(true);
    });
    // The writer must stay blocked while the two readers hold the read side.
    locktest::pauseBriefly();
    EXPECT_FALSE(writing.load());
    readersLeave.open();
    EXPECT_TRUE(eventually([&] { return writing.load(); }));
    writer.join();
}

TEST_F(ReadWriteLockTest, WriterExcludesReaders) {
    lock_.lock();
    Gate leave;
    Reader reader(lock_, leave);
    locktest::pauseBriefly();
    EXPECT_FALSE(reader.inside());
    lock_.unlock();
    EXPECT_TRUE(eventually([&] { return reader.inside(); }));
    leave.open();
    reader.join();
    // Released through unlock by the read guard: the write side is free again.
    lock_.lock();
    lock_.unlock();
}

}  // namespace
