#ifndef BX_AGENT_AGENTPARAMETERS_H
#define BX_AGENT_AGENTPARAMETERS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/JsAgentFeature.h"
#include "agent/SensorPatterns.h"
#include "agent/UemProperty.h"
#include "util/ArrayList.h"
#include "util/Bitset.h"
#include "util/String.h"

namespace agent {

// What the collector tells a directly connected agent while it runs: whether and how much to
// capture, the method and sensor-type black- and whitelists, the property lists of the
// web-request, web-service, logging, exception and heap sensors, and the user-experience
// settings. The controller owns one, fills it from the collector's commands and reads it; it
// serialises access. Fields keep the collector's order; the comment names the command that
// sets them. Fields marked "reserved" have no role of their own but keep place and default.
//
// Copies are deep: lists, sensor-type arrays and method bit sets are copied, never shared.
class AgentParameters {
public:
    static constexpr int32_t SENSOR_TYPE_LIST_SIZE = 256;
    static constexpr int32_t METHOD_LIST_BITS = 0x4000;
    static constexpr size_t LIST_CAPACITY = 16;

    // A list of sensor-type ids: 256 entries, zero-filled; a list ends at its first 0 entry.
    class SensorTypeList {
    public:
        SensorTypeList();
        SensorTypeList(const SensorTypeList& other);
        SensorTypeList& operator=(const SensorTypeList& other);
        // No move: a moved-from list would have no entries to read.

        // Entries 0..255; anything else raises util::OutOfRangeException.
        int32_t get(int32_t index) const;
        void set(int32_t index, int32_t id);
        // The ids before the first 0 (all 256 when there is none).
        int32_t count() const noexcept;
        bool contains(int32_t id) const noexcept;
        void clear() noexcept;
        int32_t* data() noexcept { return ids_.get(); }
        const int32_t* data() const noexcept { return ids_.get(); }

    private:
        std::unique_ptr<int32_t[]> ids_;
    };

    // A bit set of method ids that the record owns once created: freed with the record, copied
    // with it. Null until the controller creates it.
    class MethodList {
    public:
        MethodList() = default;
        MethodList(const MethodList& other);
        MethodList& operator=(const MethodList& other);
        MethodList(MethodList&&) noexcept = default;
        MethodList& operator=(MethodList&&) noexcept = default;

        // A fresh set of the given size, all bits clear; any previous set is freed.
        Bitset& create(int32_t bits);
        void reset() noexcept { bits_.reset(); }
        Bitset* get() const noexcept { return bits_.get(); }
        Bitset* operator->() const noexcept { return bits_.get(); }
        Bitset& operator*() const noexcept { return *bits_; }
        explicit operator bool() const noexcept { return bits_ != nullptr; }

    private:
        std::unique_ptr<Bitset> bits_;
    };

    AgentParameters();
    AgentParameters(const AgentParameters& other) = default;
    AgentParameters& operator=(const AgentParameters& other) = default;
    virtual ~AgentParameters();

    // Both method lists of METHOD_LIST_BITS bits, all clear (what the controller does right
    // after constructing the record).
    void createMethodLists();

    bool capture;                                   // COMMAND_CAPTURE
    int16_t stringCaptureLength;                    // COMMAND_STRINGCAPTURELENGTH
    bool databaseFlag1;                             // COMMAND_JDBC_INFO, COMMAND_ADODOTNET_INFO
    bool databaseFlag2;
    int16_t databaseNumber;
    uint8_t messageQueueFlag;                       // COMMAND_MSMQ_INFO
    MethodList methodCaptureBlacklist;              // COMMAND_METHOD_CAPTURE
    MethodList methodEntryPointWhitelist;           // COMMAND_METHOD_ENTRYPOINT
    SensorTypeList sensorTypeCaptureBlacklist;      // COMMAND_GLOBALSENSORTYPE_CAPTURE
    SensorTypeList sensorTypeEntryPointWhitelist;   // COMMAND_GLOBALSENSORTYPE_ENTRYPOINT
    SensorTypeList sensorTypeEnableWhitelist;       // COMMAND_GLOBALSENSORTYPE_ENABLE
    int32_t cpuTimeCaptureMode;                     // COMMAND_CAPTURECPUTIMES: 0 off, 1 on, else automatic
    bool cpuTimeCaptureOn;                          // mode != 0
    bool captureEventStatistics;                    // COMMAND_CAPTURE_EVENT_STATISTICS
    int64_t callweavePercentage;                    // COMMAND_EXECPATH_PERCENTAGE, thousandths of a percent
    bool reserved16;
    int64_t reserved17;
    int64_t reserved18;
    int64_t reserved19;
    bool reserved20;
    bool reserved21;
    int32_t reserved22;
    bool reserved23;
    int32_t reserved24;
    int32_t serverId;                               // COMMAND_SERVER_ID
    SensorPatternsList webRequestPatterns;          // COMMAND_SERVLET_INFO
    bool webRequestFlag1;
    bool webRequestFlag2;
    util::ArrayList<SensorAttribute> webRequestAttributes;
    bool webRequestReceived;
    bool webServiceEnabled;                         // COMMAND_WEBSERVICE_INFO
    bool webRequestFlag3;                           // COMMAND_SERVLET_INFO
    bool webRequestFlag4;
    bool reserved34;
    SensorPatternsList clientSideWebRequestPatterns;  // COMMAND_CLIENTSIDE_WEBREQUEST_INFO
    int16_t clientSideWebRequestNumber;
    bool clientSideWebRequestEnabled;
    bool clientSideWebRequestReceived;
    util::ArrayList<SensorPatternTriple> loggingPatterns;  // COMMAND_LOGGING_INFO
    bool loggingEnabled;
    SensorPatternsList exceptionPatterns;           // COMMAND_EXCEPTION_INFO
    bool exceptionEnabled;
    bool exceptionFlag1;
    bool exceptionFlag2;
    int32_t exceptionNumber1;
    int32_t exceptionNumber2;
    util::ArrayList<HeapProperty> heapProperties;   // COMMAND_HEAP_INFO
    util::ArrayList<HeapSizeProperty> heapSizeProperties;
    util::String sessionRecordingText1;             // COMMAND_SESSIONRECORDING_STATE
    util::String sessionRecordingText2;
    bool sessionRecordingActive;
    util::ArrayList<JsAgentFeature> jsAgentFeatures;  // COMMAND_ENDUSER_TAGGING_INFO
    util::ArrayList<UemProperty> uemProperties;
    util::String uemText1;
    util::String uemText2;
    bool reserved56;
    int32_t reserved57;
    int64_t reserved58;
    bool reserved59;
    int32_t reserved60;
    util::ArrayList<util::String> headerNames1;     // COMMAND_NOTIFY_HEADERS_LIST
    util::ArrayList<util::String> headerNames2;
    util::String uemDebuggingState;                 // COMMAND_UPDATE_UEM_DEBUGGING_STATE
};

}  // namespace agent

#endif
