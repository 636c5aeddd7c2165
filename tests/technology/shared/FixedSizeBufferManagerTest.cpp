// technology::shared::FixedSizeBufferManager: the pool, its queues, packing into the send buffer,
// flush, shutdown and statistics, with a strategy that captures the bytes.
#include "technology/shared/FixedSizeBufferManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/communication/Buffer.h"
#include "agent/communication/EventBuffer.h"
#include "support/LogCapture.h"
#include "support/agent/EventCapture.h"
#include "support/agent/TestAgent.h"
#include "util/Log.h"

namespace {

using agent::communication::Buffer;
using agent::communication::EventBuffer;
using bxtest::CapturingStrategy;
using bxtest::Frame;
using technology::shared::FixedSizeBufferManager;

class FixedSizeBufferManagerTest : public ::testing::Test {
protected:
    // size data bytes per buffer, count buffers.
    std::unique_ptr<FixedSizeBufferManager> make(int32_t size, int32_t count, int32_t percent = 80) {
        std::unique_ptr<FixedSizeBufferManager> m(new FixedSizeBufferManager(&agent_, &strategy_, percent, size, count));
        m->setClock([this] { return now_.load(); });
        return m;
    }

    // An event of the type with payload bytes; committed unless asked not to.
    static EventBuffer* write(FixedSizeBufferManager& m, apr_int32_t type, const std::string& payload,
                              bool commit = true) {
        EventBuffer* event = m.getBuffer(type);
        if (event == nullptr) {
            return nullptr;
        }
        event->putInt(type);
        event->putBytes(payload.data(), static_cast<apr_uint32_t>(payload.size()));
        if (commit) {
            m.commit(event);
        }
        return event;
    }

    std::atomic<int64_t> now_{1000000};
    bxtest::TestAgent agent_{1};
    CapturingStrategy strategy_;
};

TEST_F(FixedSizeBufferManagerTest, ParametersOutsideTheirRangesKeepTheDefaultWithAWarning) {
    struct Case {
        int32_t percent, size, count;
        int32_t wantPercent, wantSize, wantCount;
        bool warns;
    };
    const Case cases[] = {
        {80, 96, 100000, 80, 96, 100000, false},
        {1, 25, 2, 1, 25, 2, false},
        {100, 524288, 400, 100, 524288, 400, false},
        {0, 96, 100, 80, 96, 100, true},
        {101, 96, 100, 80, 96, 100, true},
        {-5, 96, 100, 80, 96, 100, true},
        {50, 24, 100, 50, 96, 100, true},
        {50, 0, 100, 50, 96, 100, true},
        {50, -1, 100, 50, 96, 100, true},
        {50, 524289, 100, 50, 96, 100, true},
        {50, 96, 1, 50, 96, 100000, true},
        {50, 96, -7, 50, 96, 100000, true},
        // 256 MiB at most, counted without wrapping: 2^31-1 buffers of 2^19 bytes would wrap a
        // 32-bit product many times over.
        {50, 524288, 2147483647, 50, 96, 100000, true},
        {50, 524288, 513, 50, 96, 100000, true},
        {50, 524264, 512, 50, 524264, 512, false},
        // A kept size with a defaulted count that together exceed the limit: both defaults.
        {50, 524288, 0, 50, 96, 100000, true},
    };
    for (const Case& c : cases) {
        bxtest::LogCapture log;
        const FixedSizeBufferManager::Parameters p =
            FixedSizeBufferManager::Parameters::check(log.get(), c.percent, c.size, c.count);
        const std::string label = std::to_string(c.percent) + "/" + std::to_string(c.size) + "/" + std::to_string(c.count);
        EXPECT_EQ(c.wantPercent, p.saturationPercent) << label;
        EXPECT_EQ(c.wantSize, p.bufferSize) << label;
        EXPECT_EQ(c.wantCount, p.bufferCount) << label;
        EXPECT_LE(static_cast<uint64_t>(p.bufferCount) * FixedSizeBufferManager::Parameters::stride(p.bufferSize),
                  FixedSizeBufferManager::Parameters::MAX_POOL_BYTES)
            << label;
        EXPECT_EQ(c.warns, !log.text().empty()) << label << ": " << log.text();
    }
}

TEST_F(FixedSizeBufferManagerTest, BuffersAreLaidOutOnAnEightByteStride) {
    EXPECT_EQ(120u, FixedSizeBufferManager::Parameters::stride(96));
    EXPECT_EQ(56u, FixedSizeBufferManager::Parameters::stride(30));
    EXPECT_EQ(56u, FixedSizeBufferManager::Parameters::stride(32));
    std::unique_ptr<FixedSizeBufferManager> m = make(30, 4);
    for (int i = 0; i < 4; ++i) {
        EventBuffer* b = m->getBuffer(1);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 8);
    }
    EXPECT_EQ(nullptr, m->getBuffer(1));
}

TEST_F(FixedSizeBufferManagerTest, ChainsOnTheWireKeepWholeItemsAndSpreadByteArrays) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 16);
    // Event 1: 93 bytes leave 3 in the first buffer; the int32 goes whole into a second one.
    EventBuffer* e = m->getBuffer(1);
    e->putInt(1);
    e->putBytes(std::string(89, 'a').data(), 89);
    e->putInt(0x01020304);
    EXPECT_EQ(97u, e->getEventLength());
    m->commit(e);
    // Event 2: a 250-byte array across buffers.
    e = m->getBuffer(2);
    e->putInt(2);
    e->putBytes(std::string(250, 'b').data(), 250);
    EXPECT_EQ(254u, e->getEventLength());
    m->commit(e);
    EXPECT_EQ(16u - 2 - 3, m->getFreeCount());

    m->packAll(true, false);
    EXPECT_EQ(16u, m->getFreeCount());
    std::string rest;
    const std::vector<Frame> frames = bxtest::splitFrames(strategy_.wire(), &rest);
    EXPECT_TRUE(rest.empty());
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(97u, frames[0].length);
    EXPECT_EQ(1, frames[0].type);
    EXPECT_EQ(std::string(89, 'a') + std::string("\x01\x02\x03\x04", 4), frames[0].payload);
    EXPECT_EQ(254u, frames[1].length);
    EXPECT_EQ(std::string(250, 'b'), frames[1].payload);
}

TEST_F(FixedSizeBufferManagerTest, ExhaustedBuffersRefuseNewEventsAndFurtherBuffers) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 2);
    EventBuffer* e = m->getBuffer(1);
    ASSERT_NE(nullptr, e);
    ASSERT_NE(nullptr, m->getBuffer(1));
    EXPECT_EQ(nullptr, m->getBuffer(1));
    e->putInt(1);
    e->putBytes(std::string(92, 'x').data(), 92);
    try {
        e->put(static_cast<apr_byte_t>(1));
        FAIL() << "no exception";
    } catch (const Buffer::BufferOverflowException& ex) {
        EXPECT_STREQ("no buffer available", ex.what());
    }
}

TEST_F(FixedSizeBufferManagerTest, SaturationRefusesOnlyRootPathStartsAndSaysSoOncePerEpisode) {
    std::unique_ptr<FixedSizeBufferManager> m = make(32, 100, 80);
    EXPECT_EQ(80u, m->getSaturationThreshold());
    std::vector<EventBuffer*> held;
    for (int i = 0; i < 80; ++i) {
        held.push_back(m->getBuffer(1));
    }
    // 80 in use is not above the threshold.
    EventBuffer* root = m->getBuffer(38);
    ASSERT_NE(nullptr, root);
    held.push_back(root);
    EXPECT_EQ(nullptr, m->getBuffer(38));
    EXPECT_EQ(nullptr, m->getBuffer(38));
    EXPECT_NE(nullptr, m->getBuffer(1));
    EXPECT_NE(nullptr, m->getBuffer(-1));
    EXPECT_EQ(1, agent_.logged().count("Buffer saturation reached 80%."));
    EXPECT_EQ("fine", agent_.logged().levelOf("Buffer saturation reached 80%."));

    // Freed buffers end the episode once a root path gets through; the next one says it again.
    for (EventBuffer* b : held) {
        b->putInt(1);
        m->release(b);
    }
    m->packAll(true, false);
    EXPECT_NE(nullptr, m->getBuffer(38));
    // The log folds identical lines together; a line between keeps the second one apart.
    agent_.getLog()->log(util::Log::INFO, "between the episodes");
    for (int i = 0; i < 85; ++i) {
        m->getBuffer(1);
    }
    EXPECT_EQ(nullptr, m->getBuffer(38));
    EXPECT_EQ(2, agent_.logged().count("Buffer saturation reached 80%."));
}

TEST_F(FixedSizeBufferManagerTest, ReleasedEventsComeBackWithoutAByteSent) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 16);
    EventBuffer* e = write(*m, 1, std::string(200, 'r'), false);
    EXPECT_EQ(13u, m->getFreeCount());
    m->release(e);
    EXPECT_EQ(1u, m->getFullCount());
    m->packAll(true, false);
    EXPECT_EQ(16u, m->getFreeCount());
    EXPECT_EQ(0, strategy_.sends());
    EXPECT_TRUE(strategy_.wire().empty());
}

TEST_F(FixedSizeBufferManagerTest, AnEventTooLongForAFrameIsReleasedAtCommit) {
    // 16777216 bytes: 2 buffers of 524288 hold too little, so the length check is shown with
    // a pool large enough for one event over the limit.
    std::unique_ptr<FixedSizeBufferManager> m = make(524288, 33);
    EventBuffer* e = m->getBuffer(1);
    e->putInt(1);
    const std::string chunk(524288, 'z');
    for (int i = 0; i < 31; ++i) {
        e->putBytes(chunk.data(), static_cast<apr_uint32_t>(chunk.size()));
    }
    e->putBytes(chunk.data(), 524288 - 4);
    EXPECT_EQ(16777216u, e->getEventLength());
    m->commit(e);
    m->packAll(true, false);
    EXPECT_EQ(0, strategy_.sends());
    EXPECT_EQ(33u, m->getFreeCount());
}

TEST_F(FixedSizeBufferManagerTest, ABufferThatDoesNotFitTheSendBufferSendsItFirst) {
    std::unique_ptr<FixedSizeBufferManager> m = make(60000, 10);
    const std::string payload(3 * 60000 - 4, 'p');
    for (int i = 0; i < 3; ++i) {
        write(*m, 5, payload);
    }
    m->packAll(true, false);
    // Two events and two buffers of the third (480000 bytes), then the rest.
    EXPECT_EQ((std::vector<apr_uint32_t>{480000, 60000}), strategy_.sizes());
    const std::vector<Frame> frames = bxtest::splitFrames(strategy_.wire());
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(payload, frames[2].payload);
}

TEST_F(FixedSizeBufferManagerTest, FlushSendsEverythingWhileConnectedAndReportsWhatIsLeftOtherwise) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 16);
    write(*m, 1, "one");
    write(*m, 2, "two");
    m->flush(2000000);
    EXPECT_EQ(2u, bxtest::splitFrames(strategy_.wire()).size());
    EXPECT_FALSE(agent_.logged().contains("could not flush"));

    strategy_.setConnected(false);
    write(*m, 3, "three");
    m->flush(2000000);
    EXPECT_EQ(2u, bxtest::splitFrames(strategy_.wire()).size());
    EXPECT_EQ(1u, m->getFullCount());
    EXPECT_EQ("info", agent_.logged().levelOf("BufferManager: could not flush all buffers in 2 secs."));
}

// The thread packs without sending until the send interval is up; a flush (as at shutdown) must
// not leave those bytes behind.
TEST_F(FixedSizeBufferManagerTest, FlushAlsoSendsWhatWasPackedButNotYetSent) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 16);
    write(*m, 1, "packed");
    m->packAll(false, false);
    EXPECT_EQ(0, strategy_.sends());
    EXPECT_EQ(0u, m->getFullCount());
    m->flush(2000000);
    const std::vector<Frame> frames = bxtest::splitFrames(strategy_.wire());
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ("packed", frames[0].payload);
}

TEST_F(FixedSizeBufferManagerTest, FlushStopsAtItsBoundWhenEventsKeepComing) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 16);
    // Every send brings a new event and a second of time, so the queue never empties.
    strategy_.onSend([&] {
        write(*m, 9, "more");
        now_ += 1000000;
    });
    write(*m, 1, "first");
    m->flush(10000000);
    EXPECT_LE(strategy_.sends(), 11);
    EXPECT_GE(strategy_.sends(), 9);
    EXPECT_TRUE(agent_.logged().contains("BufferManager: could not flush all buffers in 10 secs."));
}

TEST_F(FixedSizeBufferManagerTest, ShutdownWithoutAThreadSendsNothing) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 16);
    write(*m, 1, "kept");
    m->shutdown();
    m->shutdown();
    EXPECT_TRUE(m->isStopped());
    EXPECT_EQ(0, strategy_.sends());
}

TEST_F(FixedSizeBufferManagerTest, TheThreadShipsCommittedEventsAndShutdownFlushesTheRest) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 64);
    m->setClock([] { return static_cast<int64_t>(apr_time_now()); });
    m->start();
    EXPECT_TRUE(m->isThreadRunning());
    write(*m, 1, "a");
    ASSERT_TRUE(strategy_.waitForBytes(5));
    for (int i = 0; i < 20; ++i) {
        write(*m, 2, std::string(150, 'q'));
    }
    m->shutdown();
    EXPECT_FALSE(m->isThreadRunning());
    EXPECT_EQ(0u, m->getFullCount());
    const std::vector<Frame> frames = bxtest::splitFrames(strategy_.wire());
    ASSERT_EQ(21u, frames.size());
    EXPECT_EQ(1, frames[0].type);
    EXPECT_EQ(2, frames[20].type);
    EXPECT_EQ(64u, m->getFreeCount());
}

TEST_F(FixedSizeBufferManagerTest, StatisticsSampleUsedBuffersAndStartOver) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 16);
    write(*m, 1, std::string(100, 's'));  // two buffers
    write(*m, 1, "t");
    now_ += 60000;
    m->packAll(true, false);
    FixedSizeBufferManager::Statistics s;
    m->getStatistics(s);
    EXPECT_EQ(1, s.count);
    EXPECT_EQ(3, s.minimum);
    EXPECT_EQ(3, s.maximum);
    EXPECT_EQ(3, s.total);
    m->getStatistics(s);
    EXPECT_EQ(0, s.count);
    EXPECT_EQ(INT64_MAX, s.minimum);
    EXPECT_EQ(INT64_MIN, s.maximum);
}

// A send that raises or falls short leaves the stream at a frame boundary: the send buffer is
// dropped with the stream, the rest of an event that was half in it is not sent, and the next
// stream starts with a whole frame.
TEST_F(FixedSizeBufferManagerTest, ABrokenSendDropsTheStreamAndTheNextOneStartsWithAWholeFrame) {
    for (CapturingStrategy::Fail how : {CapturingStrategy::Fail::Raise, CapturingStrategy::Fail::Short}) {
        CapturingStrategy strategy;
        FixedSizeBufferManager m(&agent_, &strategy, 80, 60000, 20);
        const std::string payload(3 * 60000 - 4, 'p');
        for (int i = 0; i < 3; ++i) {
            write(m, 5, payload);
        }
        write(m, 6, "after");
        strategy.failNextSend(how);
        if (how == CapturingStrategy::Fail::Raise) {
            EXPECT_THROW(m.packAll(true, false), std::runtime_error);
        } else {
            m.packAll(true, false);
            EXPECT_TRUE(agent_.logged().contains("Could not send all bytes: 240000 sent, 480000 requested to send"));
        }
        EXPECT_EQ(1, strategy.drops());
        EXPECT_FALSE(strategy.isConnected());
        // The third event was cut; the fourth still waits and goes out alone on the next stream.
        EXPECT_EQ(1u, m.getFullCount());
        EXPECT_EQ(19u, m.getFreeCount());
        strategy.setConnected(true);
        m.packAll(true, false);
        const std::vector<std::string> streams = strategy.streams();
        ASSERT_EQ(2u, streams.size());
        std::string rest;
        const std::vector<Frame> frames = bxtest::splitFrames(streams[1], &rest);
        EXPECT_TRUE(rest.empty());
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(6, frames[0].type);
        EXPECT_EQ("after", frames[0].payload);
        EXPECT_EQ(20u, m.getFreeCount());
    }
}

TEST_F(FixedSizeBufferManagerTest, DiscardPendingDropsWhatWaitedWhileDisconnected) {
    std::unique_ptr<FixedSizeBufferManager> m = make(96, 16);
    m->setClock([] { return static_cast<int64_t>(apr_time_now()); });
    strategy_.setConnected(false);
    const size_t allFree = m->getFreeCount();
    write(*m, 1, "stale");
    m->setDiscardPending(true);
    m->start();
    // Once the thread has seen the connection down it discards before it looks again.
    while (strategy_.disconnectedChecks() == 0) {
        std::this_thread::yield();
    }
    strategy_.setConnected(true);
    // The thread discards once it sees the connection back; only then is "fresh" written. The
    // full list empties as the discard takes the buffer, before the discard ends: a write in
    // between would be discarded too, so wait until the buffer is free again.
    while (m->getFullCount() != 0 || m->getFreeCount() != allFree) {
        std::this_thread::yield();
    }
    write(*m, 2, "fresh");
    ASSERT_TRUE(strategy_.waitForBytes(9));
    m->shutdown();
    const std::vector<Frame> frames = bxtest::splitFrames(strategy_.wire());
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ("fresh", frames[0].payload);
}

}  // namespace
