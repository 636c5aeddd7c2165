// Agent parameters: the defaults of every field, sensor-type lists ending at their first 0,
// method bit sets owned by the record, deep copies of every nested list, and destruction of
// records full of strings and inner lists (leaks and double frees show under the sanitizers).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "agent/AgentParameters.h"
#include "agent/JsAgentFeature.h"
#include "agent/SensorPatterns.h"
#include "agent/UemProperty.h"
#include "util/Bitset.h"
#include "util/Exceptions.h"
#include "util/String.h"

using agent::AgentParameters;
using agent::BrowserMatcherDesc;
using agent::ByteArray;
using agent::HeapProperty;
using agent::HeapSizeProperty;
using agent::JsAgentFeature;
using agent::SensorAttribute;
using agent::SensorPatterns;
using agent::SensorPatternTriple;
using agent::UemProperty;

namespace {

// Texts made at run time, so every one has a representation of its own to free.
util::String made(const std::string& base, int i) {
    // For example, made("first", 3) gives "first-3".
    util::String s;
    s.format("%s-%d", base.c_str(), i);
    return s;
}

SensorPatterns patterns(int i) {
    // The flag is true for even i. patterns(19) gives "first-19" and "second-19" with match types
    // 1 and 4.
    SensorPatterns p;
    p.flag = (i % 2) == 0;
    p.firstPattern = made("first", i);
    p.firstMatchType = 1;
    p.secondPattern = made("second", i);
    p.secondMatchType = 4;
    return p;
}

ByteArray<16> id(uint8_t seed) {
    // Bytes seed, seed+1 and onward to seed+15, wrapping within uint8_t; id(200) holds 200 to 215.
    ByteArray<16> a;
    for (int i = 0; i < 16; ++i) {
        a.bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return a;
}

// Texts are numbered i*10+t, so uemProperty(16, 3) has texts[4] "text-164" and trailingTexts[2]
// "tail-162". patternCount sets both the number of inner patterns and, in a copy, their capacity.
UemProperty uemProperty(int i, int patternCount) {
    UemProperty u;
    u.number = i;
    u.name = made("app", i);
    u.flag1 = true;
    u.number2 = 2;
    for (int t = 0; t < 5; ++t) {
        u.texts[t] = made("text", i * 10 + t);
    }
    u.firstIds.add(id(1));
    u.secondIds.add(id(100));
    u.secondIds.add(id(200));
    BrowserMatcherDesc browser;
    browser.browser = 3;
    browser.comparison = 1;
    browser.majorVersion = 11;
    browser.flagCondition = 2;
    u.browserMatchers.add(browser);
    // A value above 32 bits, so a copy that narrowed this field would show.
    u.number3 = INT64_C(1) << 40;
    for (int p = 0; p < patternCount; ++p) {
        u.patterns.add(patterns(p));
    }
    u.numbers[4] = 99;
    for (int t = 0; t < 3; ++t) {
        u.trailingTexts[t] = made("tail", i * 10 + t);
    }
    u.flag8 = true;
    return u;
}

// A record with elements in every list, nested lists included; more than 16 entries in some
// so that lists grow and move their elements.
void fill(AgentParameters& p) {
    // Must come before the two set calls below, which would otherwise go through null method
    // lists.
    p.createMethodLists();
    p.methodCaptureBlacklist->set(7);
    // The highest valid bit, the edge of the set.
    p.methodEntryPointWhitelist->set(AgentParameters::METHOD_LIST_BITS - 1);
    p.sensorTypeCaptureBlacklist.set(0, 11);
    p.sensorTypeCaptureBlacklist.set(1, 12);
    // 20 entries pass the default capacity of 16, so the list has to grow and move its elements.
    for (int i = 0; i < 20; ++i) {
        p.webRequestPatterns.add(patterns(i));
    }
    SensorAttribute attribute;
    attribute.id = 5;
    attribute.name = made("name", 5);
    attribute.value = made("value", 5);
    p.webRequestAttributes.add(attribute);
    p.clientSideWebRequestPatterns.add(patterns(1));
    SensorPatternTriple triple;
    triple.firstPattern = made("log", 1);
    triple.secondPattern = made("log", 2);
    triple.thirdPattern = made("log", 3);
    triple.thirdMatchType = 3;
    p.loggingPatterns.add(triple);
    p.exceptionPatterns.add(patterns(2));
    for (int i = 0; i < 3; ++i) {
        HeapProperty heap;
        heap.number = i;
        heap.secondFlag = true;
        // 18 inner patterns per heap property, past 16, so the inner lists grow too.
        for (int k = 0; k < 18; ++k) {
            heap.patterns.add(patterns(k));
        }
        p.heapProperties.add(heap);
        HeapSizeProperty size;
        size.number = 100 + i;
        size.patterns.add(patterns(i));
        p.heapSizeProperties.add(size);
    }
    p.sessionRecordingText1 = made("session", 1);
    p.sessionRecordingText2 = made("session", 2);
    JsAgentFeature feature(made("feature", 1));
    feature.setMinified(made("min", 1));
    feature.setDebug(made("debug", 1));
    // The explicit length 4 keeps the embedded zero bytes that a plain C string would cut off.
    feature.setGzipped(util::String("\x1f\x8b\0\0", 4));
    // Called after every content setter, so the copy's verifyDigest later checks a digest that
    // matches its contents.
    feature.updateDigest();
    p.jsAgentFeatures.add(feature);
    // 17 entries grow the outer list while each element holds inner lists of its own.
    for (int i = 0; i < 17; ++i) {
        p.uemProperties.add(uemProperty(i, 3));
    }
    p.uemText1 = made("uem", 1);
    p.uemText2 = made("uem", 2);
    p.headerNames1.add(made("X-Header", 1));
    p.headerNames2.add(made("X-Header", 2));
    p.uemDebuggingState = made("debugging", 1);
}

}  // namespace

TEST(AgentParametersTest, DefaultsOfEveryField) {
    AgentParameters p;
    EXPECT_TRUE(p.capture);
    EXPECT_EQ(250, p.stringCaptureLength);
    EXPECT_FALSE(p.databaseFlag1);
    EXPECT_FALSE(p.databaseFlag2);
    EXPECT_EQ(4096, p.databaseNumber);
    EXPECT_EQ(0, p.messageQueueFlag);
    EXPECT_EQ(nullptr, p.methodCaptureBlacklist.get());
    EXPECT_EQ(nullptr, p.methodEntryPointWhitelist.get());
    // The three sensor-type lists start with a zero in every slot, so each counts 0.
    for (const AgentParameters::SensorTypeList* list :
         {&p.sensorTypeCaptureBlacklist, &p.sensorTypeEntryPointWhitelist, &p.sensorTypeEnableWhitelist}) {
        EXPECT_EQ(0, list->count());
        for (int i = 0; i < AgentParameters::SENSOR_TYPE_LIST_SIZE; ++i) {
            ASSERT_EQ(0, list->get(i)) << i;
        }
    }
    EXPECT_EQ(2, p.cpuTimeCaptureMode);
    EXPECT_TRUE(p.cpuTimeCaptureOn);
    EXPECT_FALSE(p.captureEventStatistics);
    EXPECT_EQ(100000, p.callweavePercentage);
    EXPECT_FALSE(p.reserved16);
    EXPECT_EQ(0, p.reserved17);
    EXPECT_EQ(0, p.reserved18);
    EXPECT_EQ(0, p.reserved19);
    EXPECT_FALSE(p.reserved20);
    EXPECT_FALSE(p.reserved21);
    EXPECT_EQ(0, p.reserved22);
    EXPECT_TRUE(p.reserved23);
    EXPECT_EQ(250, p.reserved24);
    EXPECT_EQ(0, p.serverId);
    EXPECT_FALSE(p.webRequestFlag1);
    EXPECT_TRUE(p.webRequestFlag2);
    EXPECT_FALSE(p.webRequestReceived);
    EXPECT_FALSE(p.webServiceEnabled);
    EXPECT_FALSE(p.webRequestFlag3);
    EXPECT_TRUE(p.webRequestFlag4);
    EXPECT_FALSE(p.reserved34);
    EXPECT_EQ(0, p.clientSideWebRequestNumber);
    EXPECT_FALSE(p.clientSideWebRequestEnabled);
    EXPECT_FALSE(p.clientSideWebRequestReceived);
    EXPECT_TRUE(p.loggingEnabled);
    EXPECT_TRUE(p.exceptionEnabled);
    EXPECT_FALSE(p.exceptionFlag1);
    EXPECT_TRUE(p.exceptionFlag2);
    EXPECT_EQ(30, p.exceptionNumber1);
    EXPECT_EQ(100, p.exceptionNumber2);
    EXPECT_TRUE(p.sessionRecordingText1.isEmpty());
    EXPECT_TRUE(p.sessionRecordingText2.isEmpty());
    EXPECT_FALSE(p.sessionRecordingActive);
    EXPECT_TRUE(p.uemText1.isEmpty());
    EXPECT_TRUE(p.uemText2.isEmpty());
    EXPECT_FALSE(p.reserved56);
    EXPECT_EQ(0, p.reserved57);
    EXPECT_EQ(0, p.reserved58);
    EXPECT_FALSE(p.reserved59);
    EXPECT_EQ(0, p.reserved60);
    EXPECT_TRUE(p.uemDebuggingState.isEmpty());

    // Every list empty with room for 16.
    const size_t sizes[] = {p.webRequestPatterns.size(), p.webRequestAttributes.size(),
                            p.clientSideWebRequestPatterns.size(), p.loggingPatterns.size(),
                            p.exceptionPatterns.size(), p.heapProperties.size(),
                            p.heapSizeProperties.size(), p.jsAgentFeatures.size(),
                            p.uemProperties.size(), p.headerNames1.size(), p.headerNames2.size()};
    const size_t capacities[] = {p.webRequestPatterns.getCapacity(), p.webRequestAttributes.getCapacity(),
                                 p.clientSideWebRequestPatterns.getCapacity(), p.loggingPatterns.getCapacity(),
                                 p.exceptionPatterns.getCapacity(), p.heapProperties.getCapacity(),
                                 p.heapSizeProperties.getCapacity(), p.jsAgentFeatures.getCapacity(),
                                 p.uemProperties.getCapacity(), p.headerNames1.getCapacity(),
                                 p.headerNames2.getCapacity()};
    // Every list starts empty with a capacity of 16.
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
        EXPECT_EQ(0u, sizes[i]) << "list " << i;
        EXPECT_EQ(16u, capacities[i]) << "list " << i;
    }
}

TEST(AgentParametersTest, DefaultElementRecords) {
    const SensorPatterns patterns;
    EXPECT_FALSE(patterns.flag);
    EXPECT_TRUE(patterns.firstPattern.isEmpty());
    EXPECT_EQ(0, patterns.firstMatchType);
    const HeapProperty heap;
    EXPECT_EQ(0u, heap.patterns.size());
    const UemProperty uem;
    EXPECT_EQ(0, uem.number);
    EXPECT_EQ(0, uem.numbers[4]);
    EXPECT_TRUE(uem.trailingTexts[2].isEmpty());
    const ByteArray<16> bytes;
    for (uint8_t b : bytes.bytes) {
        EXPECT_EQ(0, b);
    }
    // These checks run at compile time: the byte array and the matcher record are plain values
    // that can be copied bytewise.
    static_assert(sizeof(ByteArray<16>) == 16, "sixteen plain bytes");
    static_assert(std::is_trivially_copyable<ByteArray<16>>::value, "plain bytes");
    static_assert(sizeof(BrowserMatcherDesc) == 20, "five int32 values");
    static_assert(std::is_trivially_copyable<BrowserMatcherDesc>::value, "plain values");
    static_assert(!std::is_polymorphic<SensorPatterns>::value && !std::is_polymorphic<UemProperty>::value,
                  "element records have no virtual operations");
}

TEST(AgentParametersTest, SensorTypeListEndsAtTheFirstZero) {
    AgentParameters::SensorTypeList list;
    EXPECT_EQ(0, list.count());
    EXPECT_FALSE(list.contains(5));
    EXPECT_FALSE(list.contains(0));

    // A 0 first entry hides everything after it.
    list.set(1, 5);
    EXPECT_EQ(0, list.count());
    EXPECT_FALSE(list.contains(5));

    list.set(0, 4);
    list.set(2, 6);
    list.set(4, 8);  // behind the 0 at index 3
    // The entries are 4, 5, 6, 0, 8: count stops at index 3 and gives 3, and contains does not
    // look past that point, so 8 is not found.
    EXPECT_EQ(3, list.count());
    EXPECT_TRUE(list.contains(6));
    EXPECT_FALSE(list.contains(8));
    // A 0 marks the end of the list and never counts as a member.
    EXPECT_FALSE(list.contains(0));

    // No 0 at all: the walk stops at the last entry.
    for (int i = 0; i < AgentParameters::SENSOR_TYPE_LIST_SIZE; ++i) {
        list.set(i, i + 1);
    }
    EXPECT_EQ(AgentParameters::SENSOR_TYPE_LIST_SIZE, list.count());
    // The values are 1 to SIZE, so SIZE is the last one found and SIZE + 1 is not there.
    EXPECT_TRUE(list.contains(AgentParameters::SENSOR_TYPE_LIST_SIZE));
    EXPECT_FALSE(list.contains(AgentParameters::SENSOR_TYPE_LIST_SIZE + 1));

    list.clear();
    EXPECT_EQ(0, list.count());
    // clear zeroes every slot; 255 is still a valid index and reads back 0.
    EXPECT_EQ(0, list.get(255));
}

TEST(AgentParametersTest, SensorTypeListIndexesAreChecked) {
    AgentParameters::SensorTypeList list;
    // Both ends are checked, the extremes included; every get and set throws, and no failed set
    // changes the list.
    for (int32_t index : {-1, AgentParameters::SENSOR_TYPE_LIST_SIZE, INT32_MAX, INT32_MIN}) {
        EXPECT_THROW(list.get(index), util::OutOfRangeException) << index;
        EXPECT_THROW(list.set(index, 1), util::OutOfRangeException) << index;
    }
    EXPECT_EQ(0, list.count());
}

TEST(AgentParametersTest, MethodListsAreCreatedOwnedAndFreedWithTheRecord) {
    auto p = std::make_unique<AgentParameters>();
    EXPECT_FALSE(p->methodCaptureBlacklist);
    p->createMethodLists();
    ASSERT_TRUE(p->methodCaptureBlacklist);
    ASSERT_TRUE(p->methodEntryPointWhitelist);
    EXPECT_NE(p->methodCaptureBlacklist.get(), p->methodEntryPointWhitelist.get());
    // Each set holds 16384 bits, and a new set starts with none of them set.
    EXPECT_EQ(16384, p->methodCaptureBlacklist->getSize());
    EXPECT_EQ(16384, p->methodEntryPointWhitelist->getSize());
    EXPECT_EQ(0, p->methodCaptureBlacklist->countSetBits());
    // Bit 16383 is the last valid one.
    p->methodCaptureBlacklist->set(16383);
    EXPECT_TRUE(p->methodCaptureBlacklist->isSet(16383));

    // Creating again replaces (and frees) the previous set.
    p->createMethodLists();
    // The fresh set no longer has the bit set on the old one.
    EXPECT_FALSE(p->methodCaptureBlacklist->isSet(16383));

    // Freed early by the owner, then the record goes: nothing is freed twice.
    p->methodEntryPointWhitelist.reset();
    EXPECT_EQ(nullptr, p->methodEntryPointWhitelist.get());
    // Destroys the record after its whitelist was freed early.
    p.reset();
}

TEST(AgentParametersTest, CopiesOwnTheirMethodListsAndSensorTypes) {
    AgentParameters original;
    original.createMethodLists();
    original.methodCaptureBlacklist->set(3);
    original.sensorTypeEnableWhitelist.set(0, 42);

    AgentParameters copy(original);
    ASSERT_TRUE(copy.methodCaptureBlacklist);
    // The copy has a bit set of its own with equal contents, not the original's pointer.
    EXPECT_NE(original.methodCaptureBlacklist.get(), copy.methodCaptureBlacklist.get());
    EXPECT_TRUE(copy.methodCaptureBlacklist->equals(*original.methodCaptureBlacklist));
    // The sensor-type array is copied, not shared.
    EXPECT_NE(original.sensorTypeEnableWhitelist.data(), copy.sensorTypeEnableWhitelist.data());
    EXPECT_TRUE(copy.sensorTypeEnableWhitelist.contains(42));

    copy.methodCaptureBlacklist->set(4);
    copy.sensorTypeEnableWhitelist.set(0, 43);
    // Changes to the copy do not reach the original.
    EXPECT_FALSE(original.methodCaptureBlacklist->isSet(4));
    EXPECT_TRUE(original.sensorTypeEnableWhitelist.contains(42));

    // A record without method lists copies as one without.
    AgentParameters bare;
    AgentParameters bareCopy(bare);
    EXPECT_EQ(nullptr, bareCopy.methodCaptureBlacklist.get());

    // Assigning frees what the target had and takes copies; assigning to itself keeps all.
    copy = bare;
    EXPECT_EQ(nullptr, copy.methodCaptureBlacklist.get());
    EXPECT_EQ(0, copy.sensorTypeEnableWhitelist.count());
    bare = original;
    ASSERT_TRUE(bare.methodCaptureBlacklist);
    EXPECT_NE(original.methodCaptureBlacklist.get(), bare.methodCaptureBlacklist.get());
    EXPECT_TRUE(bare.methodCaptureBlacklist->isSet(3));
    const AgentParameters& self = original;
    // Self-assignment through a reference keeps the method list and its bit.
    original = self;
    ASSERT_TRUE(original.methodCaptureBlacklist);
    EXPECT_TRUE(original.methodCaptureBlacklist->isSet(3));
}

TEST(AgentParametersTest, CopiesAreDeepDownToInnerLists) {
    AgentParameters original;
    fill(original);
    original.capture = false;
    original.callweavePercentage = 12345;
    original.serverId = -1;

    AgentParameters copy(original);
    // Plain fields set away from their defaults come through the copy.
    EXPECT_FALSE(copy.capture);
    EXPECT_EQ(12345, copy.callweavePercentage);
    EXPECT_EQ(-1, copy.serverId);
    ASSERT_EQ(20u, copy.webRequestPatterns.size());
    EXPECT_STREQ("first-19", copy.webRequestPatterns[19].firstPattern.c_str());
    EXPECT_STREQ("second-19", copy.webRequestPatterns[19].secondPattern.c_str());
    EXPECT_EQ(4, copy.webRequestPatterns[19].secondMatchType);
    EXPECT_STREQ("value-5", copy.webRequestAttributes[0].value.c_str());
    EXPECT_STREQ("log-3", copy.loggingPatterns[0].thirdPattern.c_str());
    EXPECT_EQ(3, copy.loggingPatterns[0].thirdMatchType);

    // Inner lists are copied with their count as capacity.
    ASSERT_EQ(3u, copy.heapProperties.size());
    EXPECT_EQ(18u, copy.heapProperties[2].patterns.size());
    // Inner lists of 18 entries come back with capacity 18, not a rounded-up growth size.
    EXPECT_EQ(18u, copy.heapProperties[2].patterns.getCapacity());
    EXPECT_STREQ("second-17", copy.heapProperties[2].patterns[17].secondPattern.c_str());
    EXPECT_STREQ("first-2", copy.heapSizeProperties[2].patterns[0].firstPattern.c_str());

    ASSERT_EQ(17u, copy.uemProperties.size());
    const UemProperty& uem = copy.uemProperties[16];
    EXPECT_STREQ("app-16", uem.name.c_str());
    EXPECT_STREQ("text-164", uem.texts[4].c_str());
    EXPECT_STREQ("tail-162", uem.trailingTexts[2].c_str());
    // Capacity 3 for three patterns and 2 for two ids, each equal to its count.
    EXPECT_EQ(3u, uem.patterns.getCapacity());
    EXPECT_EQ(2u, uem.secondIds.getCapacity());
    // The second id keeps all 16 bytes of id(200).
    EXPECT_EQ(0, std::memcmp(id(200).bytes, uem.secondIds[1].bytes, 16));
    EXPECT_EQ(11, uem.browserMatchers[0].majorVersion);
    EXPECT_EQ(2, uem.browserMatchers[0].flagCondition);
    EXPECT_EQ(INT64_C(1) << 40, uem.number3);
    EXPECT_EQ(99, uem.numbers[4]);

    ASSERT_EQ(1u, copy.jsAgentFeatures.size());
    EXPECT_STREQ("feature-1", copy.jsAgentFeatures[0].getKey().c_str());
    EXPECT_EQ(4, copy.jsAgentFeatures[0].getGzipped().length());
    // The copied feature's digest still matches its copied contents.
    EXPECT_TRUE(copy.jsAgentFeatures[0].verifyDigest());
    EXPECT_STREQ("X-Header-2", copy.headerNames2[0].c_str());
    EXPECT_STREQ("debugging-1", copy.uemDebuggingState.c_str());

    // Changing or emptying the original leaves the copy as it was.
    original.webRequestPatterns[19].firstPattern.append("-changed");
    original.heapProperties[2].patterns[17].secondPattern = "other";
    original.uemProperties[16].patterns.clear();
    original.uemProperties[16].texts[4].append("!");
    // Clearing the whole outer list of the original destroys its elements, and the copy must not
    // share any of them.
    original.uemProperties.clear();
    original.jsAgentFeatures[0].setKey("renamed");
    original.uemDebuggingState.clear();
    EXPECT_STREQ("first-19", copy.webRequestPatterns[19].firstPattern.c_str());
    EXPECT_STREQ("second-17", copy.heapProperties[2].patterns[17].secondPattern.c_str());
    EXPECT_EQ(3u, copy.uemProperties[16].patterns.size());
    EXPECT_STREQ("text-164", copy.uemProperties[16].texts[4].c_str());
    EXPECT_STREQ("feature-1", copy.jsAgentFeatures[0].getKey().c_str());
    EXPECT_STREQ("debugging-1", copy.uemDebuggingState.c_str());
}

TEST(AgentParametersTest, AssignmentReplacesFullListsWithoutLeaks) {
    AgentParameters target;
    fill(target);
    AgentParameters source;
    source.uemProperties.add(uemProperty(7, 1));
    source.heapProperties.add(HeapProperty());

    // The full target is replaced by a nearly empty source: every filled list, the method lists
    // and the sensor types follow the source.
    target = source;
    EXPECT_EQ(0u, target.webRequestPatterns.size());
    ASSERT_EQ(1u, target.uemProperties.size());
    EXPECT_STREQ("app-7", target.uemProperties[0].name.c_str());
    EXPECT_EQ(1u, target.heapProperties.size());
    // A default HeapProperty copies in with an empty inner list.
    EXPECT_EQ(0u, target.heapProperties[0].patterns.size());
    EXPECT_EQ(nullptr, target.methodCaptureBlacklist.get());
    EXPECT_EQ(0, target.sensorTypeCaptureBlacklist.count());

    // Assigning a temporary brings every default back, the capture flag included.
    target = AgentParameters();
    EXPECT_EQ(0u, target.uemProperties.size());
    EXPECT_TRUE(target.capture);
}

TEST(AgentParametersTest, DestroyingFullRecordsReleasesEveryElement) {
    // Records destroyed with elements in every list, after removals and growth, on the heap
    // through the virtual destructor: the sanitizers report any string or inner list that is
    // leaked or freed twice.
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<AgentParameters> p(new AgentParameters());
        fill(*p);
        // Removing index 0 leaves the heap properties numbered 1 and 2.
        p->heapProperties.removeAt(0);
        // Of 17 entries, removing index 5 leaves 16, and index 5 now holds "app-6".
        p->uemProperties.removeAt(5);
        p->uemProperties[0].patterns.removeAt(0);
        // Clearing and then adding again reuses the list after its 20 elements were released.
        p->webRequestPatterns.clear();
        p->webRequestPatterns.add(patterns(round));
        ASSERT_EQ(2u, p->heapProperties.size());
        EXPECT_EQ(1, p->heapProperties[0].number);
        ASSERT_EQ(16u, p->uemProperties.size());
        EXPECT_STREQ("app-6", p->uemProperties[5].name.c_str());
        // The copy is taken through the copy constructor, and the original is then destroyed, so
        // the copy's strings must belong to the copy alone.
        std::unique_ptr<AgentParameters> copy(new AgentParameters(*p));
        p.reset();
        EXPECT_STREQ("app-6", copy->uemProperties[5].name.c_str());
    }
}
