#ifndef BX_AGENT_CONTROLLERCLIENT_H
#define BX_AGENT_CONTROLLERCLIENT_H

#include <apr_file_info.h>

#include <cstdint>
#include <memory>

#include "agent/Client.h"
#include "agent/ControllerLogFileRequestHandler.h"
#include "agent/SensorPatterns.h"
#include "agent/UemProperty.h"
#include "agent/communication/AbstractByteBuffer.h"
#include "technology/ws/SpecificInjectionSettings.h"
#include "util/AprPool.h"
#include "util/ArrayList.h"
#include "util/String.h"
#include "util/TypedLinkedList.h"

class Bitset;

namespace util {
class Connection;
class Properties;
}  // namespace util

namespace agent {

class AgentParameters;
class Controller;

// The answers to the collector's log-file commands (list and fetch) on the control channel.
// The client hands every request the connection to answer on.
class LogFileRequests {
public:
    typedef util::TypedLinkedList<apr_finfo_t*> FileList;

    virtual ~LogFileRequests() {}
    // The list answer of command 80.
    virtual void listLogFiles(bool allProcesses, util::Connection& connection) = 0;
    // Answers command 81 from the payload (the file name first); false when the name is
    // another part of the agent's to deliver and nothing was written.
    virtual bool sendLogFile(communication::AbstractByteBuffer& payload, util::Connection& connection) = 0;
    // Replaces the extra entries of the list answer; takes the entries over.
    virtual void setExtraFiles(FileList& files) = 0;
};

// Until the agent can read its log files for the collector: an empty list, a refusal (byte 0)
// for a local name, and names holding "!" left to the part of the agent that delivers them.
class NoLogFileRequests : public LogFileRequests {
public:
    void listLogFiles(bool allProcesses, util::Connection& connection) override;
    bool sendLogFile(communication::AbstractByteBuffer& payload, util::Connection& connection) override;
    void setExtraFiles(FileList& files) override;
};

class ControllerClient;

// The answers from the agent's own log directory and the entries other parts of the agent
// supplied; the handler is made at the first request, when the agent's log is known.
class AgentLogFileRequests : public LogFileRequests {
public:
    explicit AgentLogFileRequests(ControllerClient* client) : client_(client) {}
    ~AgentLogFileRequests() override;
    void listLogFiles(bool allProcesses, util::Connection& connection) override;
    bool sendLogFile(communication::AbstractByteBuffer& payload, util::Connection& connection) override;
    void setExtraFiles(FileList& files) override;

private:
    ControllerLogFileRequestHandler& handler();

    ControllerClient* client_;
    std::unique_ptr<ControllerLogFileRequestHandler> handler_;
};

// The control channel's collector connection (client type 103): the agent properties of its
// handshake, the command records and payloads, the small answers of the command loop, and one
// reader per command payload. Readers run on the controller thread; running past a payload's
// end raises the buffer's underflow exception, which ends the controller's session.
//
// Every count a payload carries is checked against the bytes still in the payload before it
// drives a loop or an allocation: a count those bytes cannot hold is a protocol error (the
// underflow exception), raised before anything is allocated.
class ControllerClient : public Client {
public:
    typedef communication::AbstractByteBuffer Payload;
    typedef util::ArrayList<technology::ws::SpecificInjectionSettings::Setting> InjectionSettingList;

    static constexpr int32_t SENSOR_LIST_CAPACITY = 255;
    static constexpr int64_t HANDSHAKE_TIMEOUT = 300000000;
    static constexpr int32_t DEFAULT_COLLECTOR_PORT = 9998;

    ControllerClient(BaseAgent* agent, Configuration* configuration, Controller* controller);
    ~ControllerClient() override;

    void sendHandshakeProperties(int32_t mode) override;
    int32_t getClientType() override { return TYPE_CONTROLLER; }
    // Without keepSocket the socket is shut down before it is closed, so that the control
    // thread's blocking read ends instead of holding the close up.
    int32_t logOff(bool keepSocket, bool flush) override;

    // The log-file naming rule: the base name and "_", then (without ".log") the text after
    // its first "_" past position 0 must be this process's id unless allProcesses.
    virtual bool isAgentLogFile(const apr_finfo_t& file, const util::String& baseName, bool allProcesses);
    virtual void addLogFiles(LogFileRequests::FileList& list, int32_t count);

    // ---- readers that parse and drop ----
    virtual void readJmxSubscription(Payload& payload);
    virtual void readJmxSubscriptionRemoval(Payload& payload);
    virtual void readJmxSubscriptionUpdate(Payload& payload);
    virtual void readPmiSubscription(Payload& payload);
    virtual void readExtendedJmxSubscription(Payload& payload);
    virtual void readPerfMonSubscription(Payload& payload);
    // Entries of subscriptions; a kind-62 entry hands its bit set to the agent's
    // operating-system counters and ends the bulk.
    virtual void readBulkSubscriptions(Payload& payload, int32_t entries);
    virtual void readSubscriptionRemoval(Payload& payload);
    virtual void finishBulkSubscriptions(Payload& payload);
    // ---- readers into the parameters ----
    virtual void readDatabaseInfo(Payload& payload, AgentParameters& parameters);
    virtual void readMsmqInfo(Payload& payload, AgentParameters& parameters);
    virtual void readHeapInfo(Payload& payload, AgentParameters& parameters);
    virtual bool readExceptionProperties(Payload& payload, AgentParameters& parameters);
    virtual bool readLoggingProperties(Payload& payload, AgentParameters& parameters);
    // 1 changed, 2 unchanged, 0 no entries.
    virtual int32_t readAspnetProperties(Payload& payload, AgentParameters& parameters);
    virtual bool readWebserviceProperties(Payload& payload, AgentParameters& parameters);
    virtual void readClientSideWebrequestProperties(Payload& payload, AgentParameters& parameters);
    virtual void readProperties(Payload& payload, util::Properties& properties);
    virtual void readEjbInfo(Payload& payload);
    virtual void readJmsInfo(Payload& payload);
    virtual void readTibcoInfo(Payload& payload);
    virtual void readJavaScriptInfo(Payload& payload);
    virtual void readNetworkInfo(Payload& payload);
    virtual void readRenderingProperties(Payload& payload);
    virtual void readEndUserTaggingInfo(Payload& payload, AgentParameters& parameters);
    virtual void readHeadersList(Payload& payload, AgentParameters& parameters);
    virtual void readCustomSensorProperties(Payload& payload);
    virtual void sendVirtualizationInfo(int32_t cloud, int32_t hypervisor);
    virtual void readSessionRecordingState(Payload& payload, AgentParameters& parameters);
    virtual void readUemDebuggingState(Payload& payload, AgentParameters& parameters);
    virtual void readMongoDbInfo(Payload& payload);
    virtual void readHadoopInfo(Payload& payload);
    virtual void readInjectionMode(Payload& payload, util::String& text, bool& flag1, bool& flag2,
                                   InjectionSettingList& settings);
    virtual void readCassandraConfig(Payload& payload);
    // The groups go to the configuration's peer list; makeFirstCurrent moves the agent to the
    // first end point of the new list.
    virtual void readCollectorList(Payload& payload, bool makeFirstCurrent);

    // ---- command records and answers ----
    void readCommand(int32_t& id, int32_t& value, int32_t& size);
    // Exactly size bytes into the buffer (position size afterwards). A negative size, or one
    // above the buffer's capacity, raises util::OutOfRangeException before anything is read.
    void readPayload(Payload& buffer, int32_t size);
    void sendStatus(int32_t status);
    void sendLong(int64_t value);
    void sendString(const char* text);
    void sendBytes(const void* data, int32_t length);
    void sendStatistics(int64_t a, int64_t b);
    void closeConnection();

    void readSessionRecordingStart(Payload& payload, AgentParameters& parameters);
    void readMethodIds(Payload& payload, Bitset& target);
    // 1 changed, 2 unchanged. At most 255 values and the closing 0 are kept; the rest of a
    // longer list is read and dropped with a warning.
    int32_t readSensorList(Payload& payload, int32_t* list);
    void readLogLevelOverride(Payload& payload, int32_t& console, int32_t& file);
    void readTransactionSamplingStart(Payload& payload, int32_t& a, int64_t& b);
    void readAmbientSamplingStart(Payload& payload, int32_t& a);
    void readRecoveryBlob2(Payload& payload);
    void readRecoveryBlob4(Payload& payload);
    void readOverheadConfiguration(Payload& payload);
    // A new property set the caller owns.
    util::Properties* readAgentOptions(Payload& payload);

    void setAgentProperty(const util::String& key, const util::String& value);
    void writeAgentProperties();
    util::Properties& getAgentProperties() { return *agentProperties_; }

    // ---- log files ----
    void sendNoRemoteLogFile();
    void sendRemoteLogFile(const util::Bin& file);
    void listLogFiles(bool allProcesses);
    bool sendLogFile(Payload& payload);
    LogFileRequests& getLogFileRequests() { return *logFiles_; }
    // Takes the handler over.
    void setLogFileRequests(LogFileRequests* requests);

    Controller* getController() const noexcept { return controller_; }

    // Raises the buffer's underflow exception unless count entries of at least minBytes each
    // fit in what is left of the payload (a negative count never fits).
    static void checkCount(const Payload& payload, int64_t count, uint32_t minBytes);

private:
    friend class AgentLogFileRequests;
    void readPatternEntry(Payload& payload, SensorPatterns& entry);
    void readTripleEntry(Payload& payload, SensorPatternTriple& entry);
    // A switched pattern list: int32 n (negative when none was sent: the list stays empty), the
    // enabled flag, then n entries of at least entryBytes each, read by readEntry. kind names
    // the list in the log ("Exception", "Logging").
    template <typename List, typename Entry>
    void readSwitchedList(Payload& payload, const char* kind, uint32_t entryBytes, bool& enabled, List& list,
                          void (ControllerClient::*readEntry)(Payload&, Entry&));
    void readUemProperty(Payload& payload, UemProperty& property);
    bool isDebugController() const;
    util::Log* log() const { return getLog(); }

    std::unique_ptr<util::AprPool> pool_;
    std::unique_ptr<LogFileRequests> logFiles_;
    std::unique_ptr<util::Properties> agentProperties_;
    Controller* controller_;
};

}  // namespace agent

#endif
