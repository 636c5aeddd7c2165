/*
 * Implements the two owning holders inside AgentParameters and the record's defaults.
 * SensorTypeList owns one zero-filled array of SENSOR_TYPE_LIST_SIZE ids and copies it element by
 * element. Its count and contains only look at the entries before the first zero. MethodList owns
 * an optional Bitset and gives each copy a Bitset of its own. The record's implicit copy
 * operations rely on these copies, and createMethodLists is what gives the two method lists a set
 * to hold.
 */
#include "agent/AgentParameters.h"

#include <cstring>

#include "util/Exceptions.h"

namespace agent {

// ---- SensorTypeList ----

AgentParameters::SensorTypeList::SensorTypeList() : ids_(new int32_t[SENSOR_TYPE_LIST_SIZE]()) {}

// The new array is not zero-filled, because the memcpy overwrites every entry right after it.
AgentParameters::SensorTypeList::SensorTypeList(const SensorTypeList& other)
    : ids_(new int32_t[SENSOR_TYPE_LIST_SIZE]) {
    std::memcpy(ids_.get(), other.ids_.get(), sizeof(int32_t) * SENSOR_TYPE_LIST_SIZE);
}

// The list keeps its own array and copies into it. The self-check skips a memcpy whose source and
// destination are the same, which memcpy does not allow.
AgentParameters::SensorTypeList& AgentParameters::SensorTypeList::operator=(const SensorTypeList& other) {
    if (this != &other) {
        std::memcpy(ids_.get(), other.ids_.get(), sizeof(int32_t) * SENSOR_TYPE_LIST_SIZE);
    }
    return *this;
}

int32_t AgentParameters::SensorTypeList::get(int32_t index) const {
    // Both get and set check the index first, so index 256 or -1 throws instead of touching memory
    // outside the array.
    if (index < 0 || index >= SENSOR_TYPE_LIST_SIZE) {
        throw util::OutOfRangeException("Out of range");
    }
    return ids_[index];
}

void AgentParameters::SensorTypeList::set(int32_t index, int32_t id) {
    if (index < 0 || index >= SENSOR_TYPE_LIST_SIZE) {
        throw util::OutOfRangeException("Out of range");
    }
    ids_[index] = id;
}

int32_t AgentParameters::SensorTypeList::count() const noexcept {
    // A full list has no terminating 0: the walk stops at the last entry.
    int32_t n = 0;
    // With entries {7, 9, 0, 4, ...}, the walk stops at index 2 and returns 2; the 4 after the
    // zero is never counted.
    while (n < SENSOR_TYPE_LIST_SIZE && ids_[n] != 0) {
        ++n;
    }
    return n;
}

bool AgentParameters::SensorTypeList::contains(int32_t id) const noexcept {
    if (id == 0) {
        return false;  // 0 ends a list, it is never an entry
    }
    // Only the counted prefix is searched, so in {7, 9, 0, 4} contains(4) is false.
    const int32_t n = count();
    for (int32_t i = 0; i < n; ++i) {
        if (ids_[i] == id) {
            return true;
        }
    }
    return false;
}

void AgentParameters::SensorTypeList::clear() noexcept {
    // Every entry becomes 0, so count() returns 0 afterwards.
    std::memset(ids_.get(), 0, sizeof(int32_t) * SENSOR_TYPE_LIST_SIZE);
}

// ---- MethodList ----

AgentParameters::MethodList::MethodList(const MethodList& other)
    : bits_(other.bits_ ? new Bitset(*other.bits_) : nullptr) {}

AgentParameters::MethodList& AgentParameters::MethodList::operator=(const MethodList& other) {
    if (this != &other) {
        // The copy is made before bits_ is replaced, so if allocating it throws, this list keeps
        // its old set. A null source leaves this list null.
        std::unique_ptr<Bitset> copy(other.bits_ ? new Bitset(*other.bits_) : nullptr);
        bits_ = std::move(copy);
    }
    return *this;
}

Bitset& AgentParameters::MethodList::create(int32_t bits) {
    // The new Bitset is allocated before reset frees the old one. The returned reference stays
    // valid until the next create or reset.
    bits_.reset(new Bitset(bits));
    return *bits_;
}

// ---- AgentParameters ----

AgentParameters::AgentParameters()
    : capture(true),
      stringCaptureLength(250),
      databaseFlag1(false),
      databaseFlag2(false),
      databaseNumber(4096),
      messageQueueFlag(0),
      methodCaptureBlacklist(),
      methodEntryPointWhitelist(),
      sensorTypeCaptureBlacklist(),
      sensorTypeEntryPointWhitelist(),
      sensorTypeEnableWhitelist(),
      cpuTimeCaptureMode(2),
      cpuTimeCaptureOn(true),
      captureEventStatistics(false),
      callweavePercentage(100000),
      reserved16(false),
      reserved17(0),
      reserved18(0),
      reserved19(0),
      reserved20(false),
      reserved21(false),
      reserved22(0),
      reserved23(true),
      reserved24(250),
      serverId(0),
      webRequestPatterns(LIST_CAPACITY),
      webRequestFlag1(false),
      webRequestFlag2(true),
      webRequestAttributes(LIST_CAPACITY),
      webRequestReceived(false),
      webServiceEnabled(false),
      webRequestFlag3(false),
      webRequestFlag4(true),
      reserved34(false),
      clientSideWebRequestPatterns(LIST_CAPACITY),
      clientSideWebRequestNumber(0),
      clientSideWebRequestEnabled(false),
      clientSideWebRequestReceived(false),
      loggingPatterns(LIST_CAPACITY),
      loggingEnabled(true),
      exceptionPatterns(LIST_CAPACITY),
      exceptionEnabled(true),
      exceptionFlag1(false),
      exceptionFlag2(true),
      exceptionNumber1(30),
      exceptionNumber2(100),
      heapProperties(LIST_CAPACITY),
      heapSizeProperties(LIST_CAPACITY),
      sessionRecordingText1(),
      sessionRecordingText2(),
      sessionRecordingActive(false),
      jsAgentFeatures(LIST_CAPACITY),
      uemProperties(LIST_CAPACITY),
      uemText1(),
      uemText2(),
      reserved56(false),
      reserved57(0),
      reserved58(0),
      reserved59(false),
      reserved60(0),
      headerNames1(LIST_CAPACITY),
      headerNames2(LIST_CAPACITY),
      uemDebuggingState() {}

// Members go in reverse order; every list destroys its elements with their strings and lists.
AgentParameters::~AgentParameters() = default;

void AgentParameters::createMethodLists() {
    // Each list gets METHOD_LIST_BITS (0x4000, that is 16384) clear bits, and any sets created
    // before are freed.
    methodCaptureBlacklist.create(METHOD_LIST_BITS);
    methodEntryPointWhitelist.create(METHOD_LIST_BITS);
}

}  // namespace agent
