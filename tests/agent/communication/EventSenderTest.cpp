// agent::communication::EventSender against the collector stand-in's event channel (client type
// 102), with the agent's main channel connected first as every secondary channel needs.
#include "agent/communication/EventSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/communication/EventBuffer.h"
#include "collector/CollectorServer.h"
#include "support/agent/EventCapture.h"
#include "support/agent/TestAgent.h"
#include "technology/shared/FixedSizeBufferManager.h"
#include "util/Properties.h"
#include "util/Runnable.h"

namespace {

using agent::communication::EventBuffer;
using agent::communication::EventSender;
using collector::CollectorServer;
using collector::EventFrame;

// Events of a fixed type whose payload is the given bytes.
class BytesPayload : public agent::communication::event::EventProvider {
public:
    // accepts is what acceptsSubAgentId answers for every id, and succeeds is what write returns.
    // Because write puts the payload bytes into the event before returning that result, a failing
    // write still fills the event.
    BytesPayload(apr_int32_t type, std::string bytes, bool accepts = true, bool succeeds = true)
        : type_(type), bytes_(std::move(bytes)), accepts_(accepts), succeeds_(succeeds) {}
    apr_int32_t getType() const noexcept override { return type_; }
    bool acceptsSubAgentId(apr_int32_t) const noexcept override { return accepts_; }
    bool write(EventBuffer& event, apr_int32_t) const override {
        event.putBytes(bytes_.data(), static_cast<apr_uint32_t>(bytes_.size()));
        return succeeds_;
    }

private:
    apr_int32_t type_;
    std::string bytes_;
    bool accepts_;
    bool succeeds_;
};

class EventSenderTest : public ::testing::Test {
protected:
    // The main channel must complete its handshake before the event channel can connect.
    void SetUp() override {
        ASSERT_EQ(0, agent_.mainChannel().connect(agent::Client::MODE_FIRST_CONNECT));
        ASSERT_TRUE(collector_.waitForField("handshake.complete"));
    }

    // Connects with the first-connect mode, which starts the threads.
    void connect() {
        // On failure the sender's last error is printed with the assertion. The wait below asks
        // for two completed handshakes: the main channel's from SetUp, then the event channel's.
        ASSERT_EQ(0, sender_->connect(agent::Client::MODE_FIRST_CONNECT)) << sender_->getLastError().what();
        ASSERT_TRUE(collector_.waitForField("handshake.complete", 2));
        ASSERT_TRUE(sender_->isSending());
    }

    // Uses sub-agent id 7, which BytesPayload accepts by default. In master mode this id appears
    // as the payload's first four bytes.
    bool add(apr_int32_t type, const std::string& bytes) { return sender_->addEvent(BytesPayload(type, bytes), 7); }

    // The event channels' records, in connection order.
    std::vector<collector::SessionRecord> eventChannels() {
        // Handshake records come in connection order, so index 0 is the first event channel and
        // index 1 is a reconnect.
        std::vector<collector::SessionRecord> out;
        for (const collector::SessionRecord& r : collector_.records(CollectorServer::DISPATCH_HANDSHAKE)) {
            if (r.number("clientType") == 102) {
                out.push_back(r);
            }
        }
        return out;
    }

    // Declaration order matters. collector_ must exist for its port and agent_ for the sender's
    // pointers, and sender_, declared last, is destroyed first.
    CollectorServer collector_;
    bxtest::TestAgent agent_{collector_.port()};
    std::unique_ptr<EventSender> sender_{new EventSender(&agent_, &agent_.configuration())};
};

TEST_F(EventSenderTest, ConnectsAsTheEventChannelAndEventsArriveInOrder) {
    EXPECT_EQ(102, sender_->getClientType());
    connect();
    EXPECT_TRUE(sender_->isStarted());
    EXPECT_TRUE(agent_.logged().contains("Eventsender channel connected successfully"));
    // Types cycle through 1, 2 and 3. Each frame's length is the payload plus the 4-byte
    // length-and-type header, and outside master mode no sub-agent id comes before the payload.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(add(1 + i % 3, "event " + std::to_string(i)));
    }
    ASSERT_TRUE(collector_.waitForEvents(200));
    const std::vector<EventFrame> events = collector_.events();
    ASSERT_EQ(200u, events.size());
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(1 + i % 3, events[i].type);
        EXPECT_EQ("event " + std::to_string(i), events[i].payload);
        EXPECT_EQ(4 + events[i].payload.size(), events[i].length);
    }
    EXPECT_FALSE(sender_->isMaster());
}

TEST_F(EventSenderTest, InMasterModeTheSubAgentIdFollowsTheType) {
    agent_.getProperties()->setProperty("agent.type", "master");
    // Master mode is read when the sender is built, so the sender is rebuilt after the property
    // changes. The same holds for the two temporaries below: sub type with subtech z still counts
    // as master, while y does not.
    sender_.reset(new EventSender(&agent_, &agent_.configuration()));
    EXPECT_TRUE(sender_->isMaster());
    connect();
    ASSERT_TRUE(add(5, "m"));
    ASSERT_TRUE(collector_.waitForEvents(1));
    // The sub-agent id 7 from add() comes before the payload as four big-endian bytes.
    EXPECT_EQ(std::string("\0\0\0\x07m", 5), collector_.events()[0].payload);

    agent_.getProperties()->setProperty("agent.type", "sub");
    agent_.getProperties()->setProperty("agent.subtechtype", "z");
    EXPECT_TRUE(EventSender(&agent_, &agent_.configuration()).isMaster());
    agent_.getProperties()->setProperty("agent.subtechtype", "y");
    EXPECT_FALSE(EventSender(&agent_, &agent_.configuration()).isMaster());
}

TEST_F(EventSenderTest, AFirstConnectThatFailsStillStartsTheThreads) {
    // The handshake script for client type 102 includes a 401 reply, so connect returns nonzero.
    // The threads start anyway, so the test must shut them down itself.
    collector_.setHandshakeScript(102, collector::HandshakeScript{collector::Reply(), 1209, collector::Reply::send(401),
                                                                  collector::Reply()});
    EXPECT_NE(0, sender_->connect(agent::Client::MODE_FIRST_CONNECT));
    EXPECT_TRUE(sender_->isStarted());
    EXPECT_FALSE(sender_->isSending());
    sender_->shutdown();
}

TEST_F(EventSenderTest, ARefusedSubAgentIdOrAFailedWriteAddsNothing) {
    connect();
    // A refused sub-agent id does not count as a skip. A write that returns false counts one
    // skipped event and is logged at fine level.
    EXPECT_FALSE(sender_->addEvent(BytesPayload(1, "no", false), 7));
    EXPECT_EQ(0, sender_->takeSkippedEventCount());
    EXPECT_FALSE(sender_->addEvent(BytesPayload(1, "broken", true, false), 7));
    EXPECT_EQ(1, sender_->takeSkippedEventCount());
    EXPECT_EQ("fine", agent_.logged().levelOf("(EventType 1) Message could not be written to Buffer - discarding."));
    // The later good event arrives alone, so the bytes from the failed write were never sent.
    ASSERT_TRUE(add(2, "ok"));
    ASSERT_TRUE(collector_.waitForEvents(1));
    const std::vector<EventFrame> events = collector_.events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("ok", events[0].payload);
}

// With the pool exhausted, dropped events are counted by kind and a path end that could not be
// written is kept; the next ping carries all of it and starts the counts over.
TEST_F(EventSenderTest, EventsWithoutABufferAreCountedAndTheNextPingCarriesThem) {
    // Frames are read back by splitting the strategy's wire() bytes; this agent's pool has four
    // buffers.
    bxtest::TestAgent small(collector_.port(), {"buffers=4"});
    bxtest::CapturingStrategy* strategy = new bxtest::CapturingStrategy();
    EventSender sender(&small, &small.configuration(), strategy);
    // Nothing drains the pool until the test packs it. Two events hold all four buffers.
    ASSERT_TRUE(sender.addEvent(BytesPayload(1, std::string(150, 'a')), 0));
    ASSERT_TRUE(sender.addEvent(BytesPayload(1, std::string(150, 'b')), 0));
    // Every buffer is held, so each of these five events is dropped. The drops are counted either
    // as skipped events or as skipped path starts, depending on type.
    for (apr_int32_t type : {1, 2, 3, 38, 39}) {
        EXPECT_FALSE(sender.addEvent(BytesPayload(type, "x"), 0));
    }
    EXPECT_TRUE(small.logged().contains("(EventType: 2) No Buffer available - discarding Message"));
    // A path end that finds no buffer fails, and addSkippedPathEnd records another; both later
    // appear as entries in the ping.
    EXPECT_FALSE(sender.addEndPath(0, technology::shared::event::EndPathEventProvider::Arguments{21, 5, 0}));
    sender.addSkippedPathEnd(22, 0);
    EXPECT_EQ(4, sender.takeSkippedEventCount());
    EXPECT_EQ(2, sender.takeSkippedPathStartCount());
    // Taken and reset; drop three more so the ping has counts to carry.
    for (apr_int32_t type : {1, 38, 2}) {
        EXPECT_FALSE(sender.addEvent(BytesPayload(type, "y"), 0));
    }
    // Packing frees the buffers that the two events held, so the ping can take one. The second
    // pack then moves the ping out.
    sender.getBufferManager()->packAll(true, false);
    technology::shared::event::PingEventProvider ping(&small, &sender);
    ping.run();
    sender.getBufferManager()->packAll(true, false);
    // There are three frames: the two 150-byte events and then the ping, which has type 29.
    const std::vector<bxtest::Frame> frames = bxtest::splitFrames(strategy->wire());
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(29, frames[2].type);
    // int64 time; skipped 2 (the two others), path starts 1; the path ends 21/5 and 22/0; 0.
    const std::string& p = frames[2].payload;
    ASSERT_EQ(8u + 8 + 9 + 9 + 1, p.size());
    EXPECT_EQ(std::string("\0\0\0\x02\0\0\0\x01", 8), p.substr(8, 8));
    // Each path-end entry is a 01 byte followed by two big-endian ints, so 21/5 reads 01 00 00 00
    // 15 00 00 00 05. The entries start at offsets 16 and 25, after 8 bytes of time and 8 bytes of
    // counts.
    EXPECT_EQ(std::string("\x01\0\0\0\x15\0\0\0\x05", 9), p.substr(16, 9));
    EXPECT_EQ(std::string("\x01\0\0\0\x16\0\0\0\0", 9), p.substr(25, 9));
    EXPECT_EQ('\0', p[34]);
    // The ping took every value it carried, so both counts and the path-end list are empty again.
    EXPECT_EQ(0, sender.takeSkippedEventCount());
    EXPECT_EQ(0, sender.takeSkippedPathStartCount());
    EventSender::SkippedPathEnds ends;
    sender.takeSkippedPathEnds(ends);
    EXPECT_EQ(0u, ends.size());
}

TEST_F(EventSenderTest, APingThatFindsNoBufferIsQueuedOnceAndTakesTheNextFreedOne) {
    // One 150-byte event holds both buffers, so neither ping finds one. The second ping is not
    // queued again, which leaves one entry. The first pack frees a buffer and the queued ping
    // takes it; the second pack sends it as frame two.
    bxtest::TestAgent small(collector_.port(), {"buffers=2"});
    bxtest::CapturingStrategy* strategy = new bxtest::CapturingStrategy();
    EventSender sender(&small, &small.configuration(), strategy);
    ASSERT_TRUE(sender.addEvent(BytesPayload(1, std::string(150, 'a')), 0));
    technology::shared::event::PingEventProvider ping(&small, &sender);
    ping.run();
    ping.run();
    EXPECT_EQ(1u, sender.getQueuedEventCount());
    sender.getBufferManager()->packAll(true, false);
    EXPECT_EQ(0u, sender.getQueuedEventCount());
    sender.getBufferManager()->packAll(true, false);
    const std::vector<bxtest::Frame> frames = bxtest::splitFrames(strategy->wire());
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(29, frames[1].type);
}

TEST_F(EventSenderTest, QueuedEventsTakeFreedBuffersLastInFirstOut) {
    const BytesPayload first(20, "first");
    const BytesPayload second(21, "second");
    sender_->queueEvent(&first, 1);
    sender_->queueEvent(&second, 2);
    technology::shared::FixedSizeBufferManager& manager = *sender_->getBufferManager();
    // sendQueuedEvent fills the buffer handed to it from the most recently queued entry. So
    // "second" (type 21) goes first and "first" stays queued.
    EventBuffer* freed = manager.getBuffer(-1);
    EXPECT_TRUE(sender_->sendQueuedEvent(freed));
    EXPECT_EQ(1u, sender_->getQueuedEventCount());
    // The filled buffer counts as full and is sent once the channel connects.
    EXPECT_EQ(1u, manager.getFullCount());
    connect();
    ASSERT_TRUE(collector_.waitForEvents(1));
    EXPECT_EQ(21, collector_.events()[0].type);
    EXPECT_EQ("second", collector_.events()[0].payload);
    // During shutdown a queued entry is dropped and the buffer goes back.
    sender_->shutdown();
    EXPECT_FALSE(sender_->sendQueuedEvent(manager.getBuffer(-1)));
    EXPECT_EQ(0u, sender_->getQueuedEventCount());
}

class CountingRunnable : public util::Runnable {
public:
    // Each run adds one type-90 event whose payload is the run number. runs is atomic because
    // timer threads increment it while the test thread reads it.
    void* run(apr_thread_t*, void* argument) override {
        EventSender* sender = static_cast<EventSender*>(argument);
        sender->addEvent(BytesPayload(90, std::to_string(++runs)), -1);
        return nullptr;
    }
    std::atomic<int> runs{0};
};

TEST_F(EventSenderTest, TimerThreadsRunTheirRunnablesWhileSending) {
    CountingRunnable ping;
    CountingRunnable native;
    // Runnables are accepted only before connect. Once the threads run, both add calls return
    // false and the late runnable never runs.
    EXPECT_TRUE(sender_->addPingTimerRunnable(&ping));
    EXPECT_TRUE(sender_->addNativeTimerRunnable(&native));
    connect();
    CountingRunnable late;
    EXPECT_FALSE(sender_->addPingTimerRunnable(&late));
    EXPECT_FALSE(sender_->addNativeTimerRunnable(&late));
    // Six events give both timers time to run. Every frame must be a runnable's type 90, a ping
    // (29), or the type 64 that ends the stream at shutdown.
    ASSERT_TRUE(collector_.waitForEvents(6));
    sender_->shutdown();
    EXPECT_GE(ping.runs.load(), 1);
    EXPECT_GE(native.runs.load(), 1);
    EXPECT_EQ(0, late.runs.load());
    for (const EventFrame& e : collector_.events()) {
        EXPECT_TRUE(e.type == 90 || e.type == 29 || e.type == 64) << int(e.type);
    }
}

TEST(EventSenderTimerTest, DriftIsTheOffsetFromThePlannedRunWithinHalfAPeriod) {
    // Times are in microseconds, as the 300 ms case shows.
    const int64_t P = 10000000;
    struct Case {
        int64_t start, nextRun;
        bool hasNextRun;
        int64_t drift, wait;
    };
    // Drift is start - nextRun wrapped to within half a period either way, and wait is P - drift.
    // For example, 45000000 - 20000000 = 25000000 drops two periods, leaving 5000000 and a wait of
    // 5000000. One microsecond later passes half a period, becomes -4999999 and waits 14999999.
    // Exactly half a period stays positive.
    const Case cases[] = {
        {5000000, 0, false, 0, P},                    // the first run has nothing to drift from
        {20000000, 20000000, true, 0, P},             // on time
        {20300000, 20000000, true, 300000, 9700000},  // 300 ms late: the next wait is 9.7 s
        {19800000, 20000000, true, -200000, 10200000},
        {45000000, 20000000, true, 5000000, 5000000},  // 25 s late: whole periods drop out
        {45000001, 20000000, true, -4999999, 14999999},
        {26000000, 20000000, true, -4000000, 14000000},  // 6 s late is 4 s early for the next
        {24000000, 20000000, true, 4000000, 6000000},
        {14000000, 20000000, true, 4000000, 6000000},  // 6 s early
    };
    for (const Case& c : cases) {
        const EventSender::TimerStep step = EventSender::nextTimerStep(c.start, c.nextRun, c.hasNextRun, P);
        EXPECT_EQ(c.drift, step.drift) << c.start << " " << c.nextRun;
        EXPECT_EQ(c.wait, step.wait) << c.start << " " << c.nextRun;
        // Whatever the drift, the next planned run is start plus the wait.
        EXPECT_EQ(c.start + c.wait, step.nextRun) << c.start << " " << c.nextRun;
    }
}

TEST_F(EventSenderTest, ADroppedChannelReconnectsWithAFreshStreamOfWholeFrames) {
    // The collector drops the first event channel after its third event.
    collector_.dropNextEventChannelAfter(3);
    connect();
    int sent = 0;
    for (; sent < 3; ++sent) {
        ASSERT_TRUE(add(1, "before " + std::to_string(sent)));
    }
    ASSERT_TRUE(collector_.waitForEvents(3));
    // Events keep coming; the sends into the dropped stream fail, the channel reconnects, and
    // what follows arrives on the new connection.
    for (int round = 0; round < 2000 && eventChannels().size() < 2; ++round) {
        add(2, std::string(300, 'x') + std::to_string(sent++));
        collector_.waitForField("handshake.complete", 3, 5);
    }
    // This is the third handshake: the main channel, the first event channel, then the reconnected
    // one.
    ASSERT_TRUE(collector_.waitForField("handshake.complete", 3));
    ASSERT_TRUE(add(3, "after"));
    // Late events of the loop may still come first.
    for (size_t n = collector_.events().size(); collector_.events().back().type != 3; ++n) {
        ASSERT_TRUE(collector_.waitForEvents(n + 1));
    }
    const std::vector<collector::SessionRecord> channels = eventChannels();
    ASSERT_EQ(2u, channels.size());
    EXPECT_EQ("dropped", channels[0].end);
    EXPECT_EQ(8, channels[1].number("mode"));
    ASSERT_FALSE(channels[1].events.empty());
    // Every frame of the new stream is whole and one of ours; the last is the one added last.
    for (const EventFrame& e : channels[1].events) {
        // Type-2 payloads are 300 'x' bytes followed by the round's counter.
        if (e.type == 2) {
            EXPECT_EQ(std::string(300, 'x'), e.payload.substr(0, 300));
        } else {
            EXPECT_EQ(3, e.type);
        }
        EXPECT_EQ(4 + e.payload.size(), e.length);
    }
    EXPECT_EQ("after", channels[1].events.back().payload);
}

TEST_F(EventSenderTest, LogOffSendsPingAndEndOfStreamThenLeaves) {
    connect();
    ASSERT_TRUE(add(1, "last"));
    // logOff delivers the queued event, then a ping (29), then a type-64 frame that has only its
    // 4-byte header; the collector records the channel as ending with eof.
    sender_->logOff(false, true);
    EXPECT_FALSE(sender_->isSending());
    ASSERT_TRUE(collector_.waitForFinished(1));
    const std::vector<EventFrame> events = eventChannels()[0].events;
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("last", events[0].payload);
    EXPECT_EQ(29, events[1].type);
    EXPECT_EQ(64, events[2].type);
    EXPECT_EQ(4u, events[2].length);
    EXPECT_EQ("eof", eventChannels()[0].end);
}

TEST_F(EventSenderTest, EndOfStreamAndWaitHasTheSenderThreadFlushAndLogOff) {
    connect();
    ASSERT_TRUE(add(1, "pending"));
    // Unlike logOff, this sends no ping: only the pending event and the type-64 frame arrive. The
    // absence of the timeout log line shows the disconnect finished in time.
    sender_->sendEofAndWaitForDisconnect(2000000);
    EXPECT_FALSE(sender_->isSending());
    EXPECT_FALSE(agent_.logged().contains("Failed to disconnect EventSender in time"));
    ASSERT_TRUE(collector_.waitForFinished(1));
    const std::vector<EventFrame> events = eventChannels()[0].events;
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("pending", events[0].payload);
    EXPECT_EQ(64, events[1].type);
    // Shutdown now finds the channel down and does not wait for the reconnect.
    sender_->shutdown();
}

TEST_F(EventSenderTest, EndOfStreamWithoutAConnectionOnlyWarns) {
    // With no connection, the call only logs at warning level.
    sender_->sendEofAndWaitForDisconnect(2000000);
    EXPECT_EQ("warning", agent_.logged().levelOf("EventSender no longer connected, EOF event cannnot be sent anymore"));
}

TEST_F(EventSenderTest, ShutdownIsIdempotentAndTheDestructorStopsRunningThreads) {
    connect();
    ASSERT_TRUE(add(1, "x"));
    // A second shutdown must not log again. Three frames still arrive, and the last has type 64.
    sender_->shutdown();
    EXPECT_TRUE(sender_->isShuttingDown());
    EXPECT_FALSE(sender_->getBufferManager()->isThreadRunning());
    sender_->shutdown();
    EXPECT_EQ(1, agent_.logged().count("Shutting down EventSender"));
    ASSERT_TRUE(collector_.waitForEvents(3));
    const std::vector<EventFrame> events = collector_.events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(64, events[2].type);

    // Deleted while its threads run: the destructor shuts down first.
    std::unique_ptr<EventSender> other(new EventSender(&agent_, &agent_.configuration()));
    ASSERT_EQ(0, other->connect(agent::Client::MODE_FIRST_CONNECT));
    ASSERT_TRUE(other->getBufferManager()->isThreadRunning());
    other.reset();
    EXPECT_EQ(2, agent_.logged().count("Shutting down EventSender"));
}

}  // namespace
