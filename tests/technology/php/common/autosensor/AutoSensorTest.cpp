// The autosensor: method ids, the shadow stack, sampling and sending passes run on demand (no
// thread waits on the clock), names sent once per revision, the mends of the id cache, the
// process-wide factory and its restart in a forked child.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <apr_time.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "masteragent/PhpRecordDecoder.h"
#include "masteragent/ReportDecoder.h"
#include "support/RecordingVisitor.h"
#include "technology/php/common/autosensor/Factory.h"
#include "technology/php/common/autosensor/MethodId.h"
#include "technology/php/common/autosensor/SnapShotWorker.h"
#include "technology/php/common/autosensor/StackTrace.h"
#include "technology/php/config/PhpConfig.h"
#include "technology/ws/ReportFactory.h"
#include "technology/ws/ReportPoolImpl.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/AprPool.h"
#include "util/ForkableLog.h"
#include "util/Random.h"
#include "util/StringHash.h"

namespace {

using autosensor::Factory;
using autosensor::StackTrace;
using technology::ws::config::SnapshotCell;
using technology::ws::config::SnapshotRef;
using technology::ws::config::WebserverConfiguration;

// Slave agent id the fake core reports. Every decoded record is checked to carry it.
const uint64_t SLAVE = 0x77;
// Fixed tick returned by the tick source in SetUp, so each body's tick can be compared exactly.
const int64_t TICK = 424242;

// Minimal SubAgentCore: it hands out the capturing report pool, silences its log and answers every
// other query with a constant.
class FakeCore : public technology::ws::SubAgentCore {
public:
    explicit FakeCore(technology::ws::ReportPool* pool) : pool_(pool) {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setLevel(util::Log::NONE);
    }
    technology::ws::ReportPool* getReportPool() override { return pool_; }
    SnapshotRef getConfiguration() override { return SnapshotRef(); }
    technology::ws::WebserverDirectives getHostSettings() override { return technology::ws::WebserverDirectives(); }
    bool checkForUpdate(bool) override { return false; }
    util::ForkableLog* getLog() override { return &log_; }
    void afterFork(bool) override {}
    int32_t getSubAgentConfiguration() override { return 1; }
    uint64_t getSlaveAgentId() override { return SLAVE; }
    util::String getDomainForHost(const util::String& host) override { return host; }
    bool checkConfigurationRevision(int32_t*, int32_t*) override { return true; }
    technology::ws::WsaTag* createWsaTag() override { return nullptr; }
    util::Random* getRandomGenerator() override { return &random_; }
    void sendRegistration() override {}
    int32_t getCommunicationMode() override { return 1; }
    int32_t getCrashHandlerMode(int32_t) override { return 0; }
    void customCrashAction() override {}
    bool supportsJsAgent(bool) override { return false; }

private:
    technology::ws::ReportPool* pool_;
    util::ForkableLog log_;
    util::Random random_;
};

// Builds a configuration whose only non-default value is the autosensor revision. Stacks created
// from it belong to that revision.
SnapshotRef makeConfiguration(int32_t revision) {
    auto* configuration = new WebserverConfiguration(nullptr, nullptr);
    configuration->phpConfig.autosensorRevision.value = revision;
    return SnapshotRef::adopt(SnapshotCell::create(configuration));
}

// One frame entry of a snapshot body, read back independently of the writer.
struct Frame {
    bool named = false;
    uint8_t flag = 0;
    // For a named frame the wire holds the file and name texts but no id, so sample() recomputes
    // the id from them.
    int32_t id = 0;  // the id, or for a named frame the id of its texts
    std::string file, name;
};
struct Body {
    int32_t revision = 0;
    int32_t tagId = 0;
    int64_t tick = 0;
    std::vector<Frame> frames;
};

// Big-endian reader over one snapshot body. Any read past the end throws, so a short body fails
// the test instead of reading garbage.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    // Reads n bytes most significant first. For example, the bytes 00 00 00 47 give 71.
    uint64_t be(size_t n) {
        if (at_ + n > bytes_.size()) {
            throw std::runtime_error("short snapshot");
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            v = (v << 8) | static_cast<uint8_t>(bytes_[at_++]);
        }
        return v;
    }
    std::string utf8() {
        // Each string is expected to start with a two-byte marker with this exact value, followed
        // by a four-byte length and the raw bytes.
        if (static_cast<int16_t>(be(2)) != 1209) {
            throw std::runtime_error("not a UTF-8 string");
        }
        const size_t n = static_cast<uint32_t>(be(4));
        if (at_ + n > bytes_.size()) {
            throw std::runtime_error("short string");
        }
        std::string text = bytes_.substr(at_, n);
        at_ += n;
        return text;
    }
    // True only when every byte was consumed. sample() uses it to catch trailing bytes the reader
    // did not expect.
    bool done() const { return at_ == bytes_.size(); }

private:
    // Holds a reference, so the string must outlive the Reader. In sample() it is the record's
    // snapshot, alive for that loop pass.
    const std::string& bytes_;
    size_t at_ = 0;
};

// The master agent's view: the id of a named frame from its texts.
int32_t idOfTexts(const std::string& file, const std::string& name) {
    // The text before the first "::" is the class. Without "::" the class is empty and the whole
    // name is the method: "Cart::add" gives Cart and add, "run" gives an empty class and run.
    const size_t colons = name.find("::");
    const std::string cls = colons == std::string::npos ? "" : name.substr(0, colons);
    const std::string method = colons == std::string::npos ? name : name.substr(colons + 2);
    auto h = [](const std::string& text) {
        apr_ssize_t length = -1;
        return util::hashStringWords(text.c_str(), &length);
    };
    // The products are computed in unsigned arithmetic, so overflow wraps modulo 2^32 before the
    // cast. This is how an id can come out negative.
    return static_cast<int32_t>(961u * h(file) + 31u * h(cls) + h(method));
}

class AutoSensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own factory over the fixture's core. Calling SetUp again resets the
        // unique_ptr, which deletes the previous factory.
        factory.reset(new Factory(&core));
        factory->setTickSource([](const StackTrace&) { return TICK; });
        factory->setSamplingInterval(1000);
    }
    void TearDown() override {
        // Releases every stack a test left registered. Tests that release a stack themselves drop
        // it from stacks, so it is not released twice.
        for (StackTrace* stack : stacks) {
            factory->releaseStackTrace(stack);
        }
    }
    // Returns null when sampling is off, as in RateZeroCreatesNoStack. Only non-null stacks are
    // recorded for TearDown.
    StackTrace* newStack(int32_t tagId, int32_t revision = 5) {
        StackTrace* stack = factory->createStackTrace(tagId, makeConfiguration(revision), nullptr, nullptr, nullptr);
        if (stack != nullptr) {
            stacks.push_back(stack);
        }
        return stack;
    }
    // One sampling pass and one sending pass; the snapshot bodies that went out.
    std::vector<Body> sample() {
        // Datagrams pile up in the sink across calls. Only those added by this pass are decoded.
        const size_t before = sink->datagrams.size();
        // The sampling pass queues snapshots and the sending pass turns them into datagrams. Both
        // run synchronously here, with no thread waiting on a clock.
        factory->snapshotAll();
        factory->processQueue();
        std::vector<Body> bodies;
        for (size_t i = before; i < sink->datagrams.size(); ++i) {
            masteragent::DecodedReport report;
            std::vector<masteragent::PhpRecord> records;
            std::string error;
            EXPECT_TRUE(masteragent::ReportDecoder::decode(sink->datagrams[i], report, error)) << error;
            EXPECT_TRUE(masteragent::PhpRecordDecoder::decode(report, records, error)) << error;
            // Each datagram is expected to carry exactly one record. Anything else is reported and
            // skipped.
            EXPECT_EQ(1u, records.size());
            if (records.size() != 1) {
                continue;
            }
            EXPECT_EQ(65, records[0].code);
            EXPECT_EQ(static_cast<int64_t>(SLAVE), records[0].slaveAgentId);
            Body body;
            body.revision = records[0].revision;
            Reader in(records[0].snapshot);
            // Body layout: a 4-byte tag id, an 8-byte tick, then a signed 2-byte frame count.
            body.tagId = static_cast<int32_t>(in.be(4));
            body.tick = static_cast<int64_t>(in.be(8));
            const int n = static_cast<int16_t>(in.be(2));
            for (int f = 0; f < n; ++f) {
                Frame frame;
                // In the first byte of each frame, the top bit marks a named frame and the low 7
                // bits are the flag. For example, 0x81 is a named frame with flag 1.
                const uint8_t first = static_cast<uint8_t>(in.be(1));
                frame.named = (first & 0x80) != 0;
                frame.flag = first & 0x7F;
                if (frame.named) {
                    frame.file = in.utf8();
                    frame.name = in.utf8();
                    frame.id = idOfTexts(frame.file, frame.name);
                } else {
                    frame.id = static_cast<int32_t>(in.be(4));
                }
                body.frames.push_back(frame);
            }
            // A body with bytes left over fails here, even if every frame decoded.
            EXPECT_TRUE(in.done());
            bodies.push_back(body);
        }
        return bodies;
    }

    // A function record of the executor hook.
    struct Record {
        const char* file;
        const char* cls;
        const char* method;
        apr_int32_t id = 0;
        bool idSet = false;
        apr_uint32_t generation = 0;
    };
    // Passes the record's cache slots so the stack can fill them on first registration and check
    // them on later pushes.
    void push(StackTrace* stack, Record& r, uint8_t flag = 0) {
        stack->push(r.file, r.cls, r.method, flag, r.id, r.idSet, r.generation);
    }

    // Declaration order matters: apr's pool feeds pool, pool feeds core, and core feeds factory.
    // Members are destroyed in reverse, so the factory goes first.
    util::AprPool apr{nullptr, util::String()};
    // The pointer is kept to read the captured datagrams back.
    bxtest::CapturingSink* sink = new bxtest::CapturingSink;
    technology::ws::ReportPoolImpl pool{new technology::ws::ReportFactory(nullptr, sink), SLAVE, apr.getPool()};
    FakeCore core{&pool};
    std::unique_ptr<Factory> factory;
    std::vector<StackTrace*> stacks;
};

// Checks the library against the test's own formula. A null class hashes like an empty one, and
// all-null input gives 0.
TEST(MethodIdTest, CombinesTheThreeHashesWithWrapAroundAndReadsNullAsEmpty) {
    EXPECT_EQ(idOfTexts("/srv/a.php", "Cart::add"), autosensor::methodId("/srv/a.php", "Cart", "add"));
    EXPECT_EQ(idOfTexts("x.php", "run"), autosensor::methodId("x.php", nullptr, "run"));
    EXPECT_EQ(autosensor::methodId("", "", ""), autosensor::methodId(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, autosensor::methodId(nullptr, nullptr, nullptr));
}

// Two pushes yield three frames because frame 0 is the root, named "-" / "PHP Execution" with flag
// 1. The second pass sends the same ids and flags with no names.
TEST_F(AutoSensorTest, TheFirstSnapshotNamesEachMethodAndTheSecondCarriesIdsOnly) {
    StackTrace* stack = newStack(71);
    ASSERT_NE(nullptr, stack);
    Record method{"shop/cart.php", "Cart", "add"};
    Record function{"shop/util.php", nullptr, "price"};
    push(stack, method, 1);
    push(stack, function, 0);

    std::vector<Body> first = sample();
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(5, first[0].revision);
    EXPECT_EQ(71, first[0].tagId);
    EXPECT_EQ(TICK, first[0].tick);
    ASSERT_EQ(3u, first[0].frames.size());
    const Frame& root = first[0].frames[0];
    EXPECT_TRUE(root.named);
    EXPECT_EQ(1, root.flag);
    EXPECT_EQ("-", root.file);
    EXPECT_EQ("PHP Execution", root.name);
    EXPECT_TRUE(first[0].frames[1].named);
    EXPECT_EQ(1, first[0].frames[1].flag);
    EXPECT_EQ("shop/cart.php", first[0].frames[1].file);
    EXPECT_EQ("Cart::add", first[0].frames[1].name);
    EXPECT_EQ(method.id, first[0].frames[1].id);
    EXPECT_EQ("price", first[0].frames[2].name);
    EXPECT_EQ(0, first[0].frames[2].flag);

    std::vector<Body> second = sample();
    ASSERT_EQ(1u, second.size());
    ASSERT_EQ(3u, second[0].frames.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(second[0].frames[i].named) << i;
        EXPECT_EQ(first[0].frames[i].id, second[0].frames[i].id) << i;
        EXPECT_EQ(first[0].frames[i].flag, second[0].frames[i].flag) << i;
    }
}

// The same method pushed twice is named only at its first occurrence in the snapshot. The later
// frame carries just the id.
TEST_F(AutoSensorTest, AMethodTwiceInOneSnapshotIsNamedOnce) {
    StackTrace* stack = newStack(1);
    Record r{"f.php", nullptr, "recurse"};
    push(stack, r);
    push(stack, r);
    std::vector<Body> bodies = sample();
    ASSERT_EQ(1u, bodies.size());
    ASSERT_EQ(3u, bodies[0].frames.size());
    EXPECT_TRUE(bodies[0].frames[1].named);
    EXPECT_FALSE(bodies[0].frames[2].named);
    EXPECT_EQ(r.id, bodies[0].frames[2].id);
}

// The second sample of the old stack already sends ids only. After a stack at revision 6 appears,
// the old stack's snapshot is dropped and the names go out again.
TEST_F(AutoSensorTest, ARevisionChangeDiscardsOlderSnapshotsAndSendsNamesAgain) {
    StackTrace* old = newStack(1, 5);
    Record r{"a.php", "A", "run"};
    push(old, r);
    ASSERT_EQ(1u, sample().size());
    ASSERT_FALSE(sample()[0].frames[1].named);

    StackTrace* fresh = newStack(2, 6);
    push(fresh, r);
    // The old request's stack belongs to the old revision: its snapshot is discarded.
    std::vector<Body> bodies = sample();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_EQ(6, bodies[0].revision);
    EXPECT_EQ(2, bodies[0].tagId);
    ASSERT_EQ(2u, bodies[0].frames.size());
    EXPECT_TRUE(bodies[0].frames[0].named);
    EXPECT_TRUE(bodies[0].frames[1].named);
    EXPECT_EQ("A::run", bodies[0].frames[1].name);
}

// The function record outlives the map (a revision change or the cap empties it): its next
// push registers it again, so its frames are named rather than the snapshot discarded.
TEST_F(AutoSensorTest, ARecordRegisteredBeforeTheMapWasEmptiedRegistersAgain) {
    struct Case {
        const char* what;
        int32_t secondRevision;
        bool fillToTheCap;
    };
    const Case cases[] = {{"revision change", 6, false}, {"more than 100,000 methods", 5, true}};
    for (const Case& c : cases) {
        // Runs SetUp by hand so each case starts from a new factory. The stacks are cleared
        // because the old factory is gone.
        SetUp();
        stacks.clear();
        StackTrace* first = newStack(1, 5);
        Record r{"keep.php", "Keep", "me"};
        push(first, r);
        // Released at once, so that only the record's cache slots, not a live stack, carry the
        // registration into the second stack.
        factory->releaseStackTrace(first);
        stacks.clear();
        if (c.fillToTheCap) {
            // Short names collide often under the word hash: register until the map is full.
            for (int i = 0; factory->getMethodCount() <= Factory::MAX_METHODS && i < 1000000; ++i) {
                const std::string name = "registered_method_" + std::to_string(i);
                apr_int32_t id;
                apr_uint32_t generation;
                factory->registerMethod("cap.php", nullptr, name.c_str(), id, generation);
            }
            ASSERT_GT(factory->getMethodCount(), Factory::MAX_METHODS) << c.what;
        }
        StackTrace* second = newStack(2, c.secondRevision);
        // Creating a stack at a new revision, or after the map overflowed, leaves only the root
        // frame registered.
        ASSERT_EQ(1u, factory->getMethodCount()) << c.what;  // the root frame alone
        push(second, r);
        // The record still holds the id it got earlier, yet the push registers it again, raising
        // the count to 2.
        EXPECT_EQ(2u, factory->getMethodCount()) << c.what;
        std::vector<Body> bodies = sample();
        ASSERT_EQ(1u, bodies.size()) << c.what;
        ASSERT_EQ(2u, bodies[0].frames.size()) << c.what;
        EXPECT_EQ("Keep::me", bodies[0].frames[1].name) << c.what;
        TearDown();
        stacks.clear();
    }
}

// There is one outer push and 1030 inner pushes. The depth of 1032 counts the root as well.
TEST_F(AutoSensorTest, ARecursionDeeperThanTheStackKeepsTheFirstFramesAndItsDepth) {
    StackTrace* stack = newStack(3);
    Record outer{"deep.php", nullptr, "outer"};
    Record inner{"deep.php", nullptr, "inner"};
    push(stack, outer);
    for (int i = 0; i < 1030; ++i) {
        push(stack, inner, 1);
    }
    EXPECT_EQ(1032u, stack->getDepth());
    std::vector<Body> bodies = sample();
    ASSERT_EQ(1u, bodies.size());
    // Only 1024 frames are sent: the root, outer, then 1022 inner frames. The last of these keeps
    // flag 1.
    ASSERT_EQ(1024u, bodies[0].frames.size());
    EXPECT_EQ(outer.id, bodies[0].frames[1].id);
    EXPECT_EQ(inner.id, bodies[0].frames[1023].id);
    EXPECT_EQ(1, bodies[0].frames[1023].flag);
    for (int i = 0; i < 1030; ++i) {
        stack->pop();
    }
    // After 1030 pops, the root and outer remain. Two more pops empty the stack, including the
    // root, and the third leaves the depth at 0.
    EXPECT_EQ(2u, stack->getDepth());
    stack->pop();
    stack->pop();
    stack->pop();  // one too many: the depth stays at 0
    EXPECT_EQ(0u, stack->getDepth());
    EXPECT_TRUE(sample().empty());  // an empty stack is not sampled
}

// An interval of 0 turns sampling off: no stack is created or counted. A positive interval turns
// it back on.
TEST_F(AutoSensorTest, RateZeroCreatesNoStack) {
    factory->setSamplingInterval(0);
    EXPECT_EQ(nullptr, newStack(1));
    EXPECT_EQ(0u, factory->getStackCount());
    factory->setSamplingInterval(250000);
    EXPECT_NE(nullptr, newStack(1));
    EXPECT_EQ(1u, factory->getStackCount());
}

TEST_F(AutoSensorTest, AReleasedStackIsNoLongerSampled) {
    StackTrace* a = newStack(1);
    newStack(2);
    factory->releaseStackTrace(a);
    // a is removed from the list so TearDown does not release it again. The null release that
    // follows must be harmless.
    stacks.erase(stacks.begin());
    factory->releaseStackTrace(nullptr);
    std::vector<Body> bodies = sample();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_EQ(2, bodies[0].tagId);
}

TEST_F(AutoSensorTest, AMethodWithANegativeIdIsRegisteredAndNamed) {
    std::string name;
    // Tries names until one hashes to a negative id, then checks that it is registered and named
    // like any other.
    for (int i = 0; name.empty(); ++i) {
        const std::string candidate = "neg" + std::to_string(i);
        if (autosensor::methodId("n.php", nullptr, candidate.c_str()) < 0) {
            name = candidate;
        }
    }
    StackTrace* stack = newStack(1);
    Record r{"n.php", nullptr, name.c_str()};
    push(stack, r);
    ASSERT_LT(r.id, 0);
    std::vector<Body> bodies = sample();
    ASSERT_EQ(1u, bodies.size());
    ASSERT_EQ(2u, bodies[0].frames.size());
    EXPECT_TRUE(bodies[0].frames[1].named);
    EXPECT_EQ(name, bodies[0].frames[1].name);
}

// Two methods whose ids share the filter word and whose low bits are a subset of the other's:
// the filter alone would take the second as known.
TEST_F(AutoSensorTest, AFilterHitOfAnotherMethodDoesNotTakeAMethodAsKnown) {
    // Names are grouped by the high 16 bits of their id. Within a group the loop looks for two low
    // halves where one's bits are a strict subset of the other's. For example, a = 0x00F0 and b =
    // 0x0030 give a & b = 0x0030 = b, so b is hidden behind a.
    std::map<uint32_t, std::vector<std::pair<std::string, uint32_t>>> byWord;
    std::string known, hidden;
    for (int i = 0; known.empty() && i < 2000000; ++i) {
        const std::string name = "f" + std::to_string(i);
        const uint32_t id = static_cast<uint32_t>(autosensor::methodId("p.php", nullptr, name.c_str()));
        auto& seen = byWord[id >> 16];
        for (const auto& other : seen) {
            const uint32_t a = other.second & 0xFFFF, b = id & 0xFFFF;
            if (a != b && (a & b) == b) {
                known = other.first;
                hidden = name;
            } else if (a != b && (a & b) == a) {
                known = name;
                hidden = other.first;
            }
        }
        seen.emplace_back(name, id);
    }
    ASSERT_FALSE(known.empty());
    StackTrace* stack = newStack(1);
    Record first{"p.php", nullptr, known.c_str()};
    Record second{"p.php", nullptr, hidden.c_str()};
    push(stack, first);
    push(stack, second);
    // The root plus both methods: the second was registered even though the first's bits covered
    // it.
    EXPECT_EQ(3u, factory->getMethodCount());
    std::vector<Body> bodies = sample();
    ASSERT_EQ(1u, bodies.size());
    ASSERT_EQ(3u, bodies[0].frames.size());
    EXPECT_EQ(hidden, bodies[0].frames[2].name);
}

// A snapshot that cannot be sent (here: names larger than the buffer) names its methods
// again in the next one, which is sent.
TEST_F(AutoSensorTest, MethodsOfADiscardedSnapshotAreNamedInTheNextOne) {
    StackTrace* stack = newStack(1);
    Record small{"s.php", "S", "small"};
    // A class name as long as the whole buffer, so the snapshot holding it cannot be written. That
    // sample sends nothing.
    const std::string hugeClass(autosensor::SnapShotWorker::BUFFER_SIZE, 'C');
    Record huge{"h.php", hugeClass.c_str(), "huge"};
    push(stack, small);
    push(stack, huge);
    EXPECT_TRUE(sample().empty());
    // Removes the huge frame. The next snapshot must name the root and small again, since their
    // names never reached the receiver.
    stack->pop();
    std::vector<Body> bodies = sample();
    ASSERT_EQ(1u, bodies.size());
    ASSERT_EQ(2u, bodies[0].frames.size());
    EXPECT_TRUE(bodies[0].frames[0].named);
    EXPECT_TRUE(bodies[0].frames[1].named);
    EXPECT_EQ("S::small", bodies[0].frames[1].name);
}

// The request thread pushes and pops while the sampler copies: the copy reads through atomics
// (the thread sanitizer build checks there is no data race).
TEST_F(AutoSensorTest, SamplingWhileTheRequestThreadCallsIsRaceFree) {
    StackTrace* stack = newStack(1);
    std::atomic<bool> done{false};
    // 20000 rounds of three pushes and three pops, with the flag alternating each round. The stack
    // returns to just the root after every round.
    std::thread request([&] {
        Record records[3] = {{"r.php", nullptr, "a"}, {"r.php", "B", "b"}, {"r.php", nullptr, "c"}};
        for (int round = 0; round < 20000; ++round) {
            for (Record& r : records) {
                push(stack, r, static_cast<uint8_t>(round & 1));
            }
            for (int i = 0; i < 3; ++i) {
                stack->pop();
            }
        }
        done = true;
    });
    size_t sent = 0;
    // Samples as fast as possible until the request thread finishes. At least one snapshot must
    // have been sent.
    while (!done) {
        sent += sample().size();
    }
    request.join();
    EXPECT_EQ(1u, stack->getDepth());
    EXPECT_GT(sent, 0u);
}

// The threads' pause is a seam: it parks both threads so that the fork happens while neither
// allocates; in the child it counts the new threads' passes.
TEST(AutoSensorThreadsTest, AForkedChildRestartsBothThreadsWithEmptyLists) {
    util::AprPool apr{nullptr, util::String()};
    bxtest::CapturingSink* sink = new bxtest::CapturingSink;
    technology::ws::ReportPoolImpl pool{new technology::ws::ReportFactory(nullptr, sink), SLAVE, apr.getPool()};
    FakeCore core{&pool};
    Factory factory(&core);
    factory.setSamplingInterval(1000);
    StackTrace* stack = factory.createStackTrace(9, makeConfiguration(5), nullptr, nullptr, nullptr);
    const pid_t parent = getpid();
    std::atomic<int> parked{0};
    std::atomic<bool> release{false};
    std::atomic<int> childPasses{0};
    // Both threads call this pause. In the parent they park until release, so the fork happens
    // while neither is mid-pass. In the child each call counts as one pass of the restarted
    // threads.
    factory.setPause([&](apr_int64_t) {
        if (getpid() != parent) {
            ++childPasses;
            apr_sleep(1000);
            return;
        }
        ++parked;
        while (!release) {
            apr_sleep(1000);
        }
    });
    factory.startThreads();
    // Waits until both threads are parked before forking.
    while (parked < 2) {
        apr_sleep(1000);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        factory.restartAfterFork();
        // In the child, restartAfterFork must start both threads again and empty the stack list,
        // the queue and the method map.
        bool ok = factory.isSamplerStarted() && factory.isWorkerStarted() && factory.getStackCount() == 0 &&
                  factory.getQueueLength() == 0 && factory.getMethodCount() == 0;
        // Allows up to 10000 sleeps of 1 ms for four passes by the child's threads.
        for (int i = 0; i < 10000 && childPasses < 4; ++i) {
            apr_sleep(1000);
        }
        ok = ok && childPasses >= 4;
        factory.stopThreads();
        // _exit skips atexit handlers and static destructors, so the child does not run the
        // parent's test teardown. The result travels only in the exit status.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // In the parent nothing restarts: same process.
    factory.restartAfterFork();
    EXPECT_EQ(1u, factory.getStackCount());
    // Unparks the parent's threads so stopThreads can join them.
    release = true;
    factory.stopThreads();
    factory.releaseStackTrace(stack);
}

TEST(AutoSensorThreadsTest, TheProcessWideFactoryIsCreatedOnceAndShutDownPromptly) {
    util::AprPool apr{nullptr, util::String()};
    technology::ws::ReportPoolImpl pool{new technology::ws::ReportFactory(nullptr, new bxtest::CapturingSink), SLAVE,
                                       apr.getPool()};
    FakeCore core{&pool};
    // Four threads race for the instance. All of them must get one and the same factory, with both
    // threads already started.
    std::atomic<Factory*> seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&core, &slot] { slot = Factory::getInstance(&core); });
    }
    for (auto& t : threads) {
        t.join();
    }
    Factory* factory = seen[0];
    ASSERT_NE(nullptr, factory);
    for (auto& slot : seen) {
        EXPECT_EQ(factory, slot.load());
    }
    EXPECT_TRUE(factory->isSamplerStarted());
    EXPECT_TRUE(factory->isWorkerStarted());
    // The sampler sleeps in 50 ms slices with sampling off; shutdown does not wait them out.
    Factory::shutdown(factory);
    // After a shutdown, getInstance must hand out a working factory again.
    Factory* next = Factory::getInstance(&core);
    EXPECT_NE(nullptr, next);
    Factory::shutdown(next);
}

}  // namespace
