// The control channel's payload readers: the first byte picks a reader, the rest is its
// payload. Any bytes are read into the parameters or raise the buffer's underflow exception;
// a count the payload cannot hold is refused before anything is allocated for it, and a sensor
// list always keeps its end mark inside its 256 entries.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "agent/AgentParameters.h"
#include "agent/BaseAgent.h"
#include "agent/Configuration.h"
#include "agent/ControllerClient.h"
#include "agent/communication/ByteBuffer.h"
#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Properties.h"

namespace {

// Built once for the whole run: the agent, its configuration parsed from fixed options that point
// into the scratch directory, and the client holding both.
struct Fixture {
    Fixture() : agent(10, nullptr) {
        // The configuration takes the agent's log, so agent must already be constructed, which its
        // earlier declaration guarantees.
        configuration.reset(new agent::Configuration(agent.getLog(), "fuzzagent"));
        const std::string list = "collectorlist=" + bxfuzz::scratchDirectory() + "/collectorlist";
        const std::string storage = "storage=" + bxfuzz::scratchDirectory() + "/storage";
        const char* arguments[] = {"agentname=fuzz", "server=127.0.0.1:1", list.c_str(), storage.c_str(),
                                   "loglevelcon=none"};
        configuration->parseArguments(5, arguments, false);
        agent.setConfiguration(configuration.get());
        // Agent and client keep raw pointers; the unique_ptr keeps the configuration alive as long
        // as the fixture, which is never destroyed.
        client.reset(new agent::ControllerClient(&agent, configuration.get(), nullptr));
    }

    agent::BaseAgent agent;
    std::unique_ptr<agent::Configuration> configuration;
    std::unique_ptr<agent::ControllerClient> client;
};

Fixture& fixture() {
    // Allocated on first call and never deleted, so client and configuration outlive every input
    // and no destructor of theirs runs at exit.
    static Fixture* instance = new Fixture();
    return *instance;
}

// True as soon as one entry is 0; a list with no 0 among its SENSOR_TYPE_LIST_SIZE entries fails
// the run.
bool endMarked(const agent::AgentParameters::SensorTypeList& list) {
    for (int32_t i = 0; i < agent::AgentParameters::SENSOR_TYPE_LIST_SIZE; ++i) {
        if (list.get(i) == 0) {
            return true;
        }
    }
    return false;
}

void readWith(uint8_t which, agent::ControllerClient& c, agent::ControllerClient::Payload& p,
              agent::AgentParameters& a) {
    // The selector byte modulo 24 picks the reader, so all 256 values land on a case; 23, 47, 71
    // and so on take the default.
    switch (which % 24) {
        case 0: c.readSensorList(p, a.sensorTypeCaptureBlacklist.data()); break;
        case 1: c.readMethodIds(p, *a.methodCaptureBlacklist); break;
        // p.get() consumes the first payload byte as the second argument before the reader starts,
        // or 0 is passed on an empty payload.
        case 2: c.readBulkSubscriptions(p, p.remaining() > 0 ? p.get() : 0); break;
        case 3: c.readHeapInfo(p, a); break;
        case 4: c.readExceptionProperties(p, a); break;
        case 5: c.readLoggingProperties(p, a); break;
        case 6: c.readAspnetProperties(p, a); break;
        case 7: c.readWebserviceProperties(p, a); break;
        case 8: c.readClientSideWebrequestProperties(p, a); break;
        case 9: {
            util::Properties properties(nullptr);
            c.readProperties(p, properties);
            break;
        }
        case 10: c.readEndUserTaggingInfo(p, a); break;
        case 11: c.readHeadersList(p, a); break;
        case 12: c.readCustomSensorProperties(p); break;
        case 13: {
            util::String text;
            bool flag1 = false;
            bool flag2 = false;
            agent::ControllerClient::InjectionSettingList settings;
            c.readInjectionMode(p, text, flag1, flag2, settings);
            break;
        }
        case 14: c.readCollectorList(p, false); break;
        // The caller owns what readAgentOptions returns, so it is deleted at once.
        case 15: delete c.readAgentOptions(p); break;
        case 16: c.readExtendedJmxSubscription(p); break;
        case 17: c.readPmiSubscription(p); break;
        case 18: c.readJavaScriptInfo(p); break;
        case 19: c.readNetworkInfo(p); break;
        case 20: c.readHadoopInfo(p); break;
        case 21: c.readSessionRecordingState(p, a); break;
        case 22: c.readRecoveryBlob2(p); break;
        default: c.readOverheadConfiguration(p); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    // An empty input has no selector byte.
    if (size == 0) {
        return 0;
    }
    Fixture& f = fixture();
    // Fresh parameters per input, so nothing read from one input reaches the next;
    // createMethodLists must run before case 1 dereferences methodCaptureBlacklist.
    agent::AgentParameters parameters;
    parameters.createMethodLists();
    // The payload is the input after the selector byte, size - 1 bytes.
    agent::communication::ByteBuffer payload(util::Bin(data + 1, static_cast<unsigned>(size - 1)));
    try {
        readWith(data[0], *f.client, payload, parameters);
    } catch (const std::exception&) {
    }
    BXFUZZ_CHECK(payload.position() <= payload.limit());
    // Checked after every reader, including those that never touch the list.
    BXFUZZ_CHECK(endMarked(parameters.sensorTypeCaptureBlacklist));
    return 0;
}
