/*
 * Keeps the recovery state as owned blobs, bit sets and four integers, and moves it over a
 * connection. write sends the integers, then under the mutex the AgentPeer blob, the present bit
 * sets each tagged by its kind in SENT_BITSET_KINDS order and closed by END_OF_BITSETS, then eight
 * more blobs. read collects the integers and eight blobs into locals and stores them under the
 * mutex only after all have arrived, so a failure midway changes nothing. Getters make absent
 * blobs empty, so write sends no null blob.
 */
#include "technology/shared/RecoveryInformation.h"

#include "util/AutoLock.h"
#include "util/Connection.h"
#include "util/Exceptions.h"
#include "util/Log.h"

namespace technology {
namespace shared {

namespace {

// The order the agent sends the bit sets in.
const int SENT_BITSET_KINDS[] = {2, 1, 3, 0};

// Assumes a non-null blob; every caller passes a getter result, which present keeps non-null.
int32_t lengthOf(const util::Bin* blob) { return static_cast<int32_t>(blob->getLength()); }

// A null log makes this a no-op.
void fine(util::Log* log, const char* format, const char* name, int32_t length) {
    if (log != nullptr) {
        log->log(util::Log::FINE, format, name, length);
    }
}

}  // namespace

RecoveryInformation::RecoveryInformation(apr_pool_t* pool)
    : value1_(0), value2_(0), value3_(0), value4_(0), mutex_(new util::Mutex(pool, "RecoveryInformationMutex")) {}

// Members go in reverse order: the mutex, the bit sets, then the blobs.
RecoveryInformation::~RecoveryInformation() {}

// Creates the blob on first use so getters can hand out a pointer the caller may fill; the store
// keeps ownership.
util::Bin* RecoveryInformation::present(std::unique_ptr<util::Bin>& blob) {
    if (!blob) {
        blob.reset(new util::Bin());
    }
    return blob.get();
}

// Null leaves the stored blob as it is, so a setter cannot drop a blob; clearRuleCaches drops them
// instead.
void RecoveryInformation::replace(std::unique_ptr<util::Bin>& blob, util::Bin* fresh) {
    if (fresh != nullptr) {
        blob.reset(fresh);
    }
}

// Maps a wire kind to its member, for example kind 2 from SENT_BITSET_KINDS returns bitset2_,
// while END_OF_BITSETS or -1 returns null.
Bitset* RecoveryInformation::getBitset(int kind) const noexcept {
    switch (kind) {
        case 0:
            return bitset0_.get();
        case 1:
            return bitset1_.get();
        case 2:
            return bitset2_.get();
        case 3:
            return bitset3_.get();
        default:
            return nullptr;
    }
}

void RecoveryInformation::clearRuleCaches() {
    classRuleCache_.reset();
    methodRuleCache_.reset();
    methodRuleRealtimeCache_.reset();
    apiStringData_.reset();
    sensors_.reset();
    delegationGroupCache_.reset();
}

void RecoveryInformation::write(util::Connection& connection, util::Log* log) {
    // The integers are written outside the lock; only the blobs and bit sets are sent under the
    // mutex.
    connection.writeInt(value1_);
    connection.writeInt(value2_);
    connection.writeInt(value3_);
    connection.writeInt(value4_);
    connection.flush();
    {
        util::AutoLock<util::Mutex> guard(mutex_.get());
        const char* const SENDING = "Instrumentation channel: Sending %s (%ib)";
        fine(log, SENDING, "AgentPeer", lengthOf(getAgentPeer()));
        connection.writeBin(getAgentPeer());
        // Absent bit sets are skipped with no kind byte; for example, with only bitset1_ set, the
        // stream carries byte 1, its bits, then END_OF_BITSETS.
        for (int kind : SENT_BITSET_KINDS) {
            const Bitset* bits = getBitset(kind);
            if (bits != nullptr) {
                connection.writeByte(static_cast<uint8_t>(kind));
                connection.writeBitset(*bits);
                connection.flush();
            }
        }
        connection.writeByte(END_OF_BITSETS);
        struct Named {
            const char* name;
            util::Bin* blob;
        };
        // This order is the wire order; read expects the same order back but without
        // ApiStringData.
        const Named blobs[] = {
            {"AgentConfigData", getAgentConfigData()},
            {"ApiStringData", getApiStringData()},
            {"Instrumentation", getInstrumentation()},
            {"ClassRuleCache", getClassRuleCache()},
            {"MethodRuleCache", getMethodRuleCache()},
            {"Sensors", getSensors()},
            {"DelegationGroupCache", getDelegationGroupCache()},
            {"MethodRuleRealtimeCache", getMethodRuleRealtimeCache()},
        };
        for (const Named& named : blobs) {
            fine(log, SENDING, named.name, lengthOf(named.blob));
            connection.writeBin(named.blob);
        }
    }
    connection.flush();
}

void RecoveryInformation::read(util::Connection& connection, util::Log* log) {
    // The values stay in locals until every blob has been read, so a failure leaves the stored
    // integers unchanged.
    const int32_t v1 = connection.readInt();
    const int32_t v2 = connection.readInt();
    const int32_t v3 = connection.readInt();
    const int32_t v4 = connection.readInt();

    struct Received {
        const char* name;
        std::unique_ptr<util::Bin>* slot;
        std::unique_ptr<util::Bin> blob;
    };
    // The collector does not send ApiStringData.
    Received received[] = {
        {"AgentPeer", &agentPeer_, nullptr},
        {"AgentConfigData", &agentConfigData_, nullptr},
        {"Instrumentation", &instrumentation_, nullptr},
        {"ClassRuleCache", &classRuleCache_, nullptr},
        {"MethodRuleCache", &methodRuleCache_, nullptr},
        {"Sensors", &sensors_, nullptr},
        {"DelegationGroupCache", &delegationGroupCache_, nullptr},
        {"MethodRuleRealtimeCache", &methodRuleRealtimeCache_, nullptr},
    };
    for (Received& entry : received) {
        util::Bin* blob = nullptr;
        int32_t length = 0;
        // If readBin has already set blob when it throws, it is freed here before rethrowing.
        try {
            length = connection.readBin(&blob);
        } catch (...) {
            delete blob;
            throw;
        }
        std::unique_ptr<util::Bin> owned(blob);
        fine(log, "Received %s recovery information. Size: %i", entry.name, length);
        if (length < 0) {
            // Past a parity mismatch the stream is out of step: what follows would be taken
            // from the middle of a blob. End the exchange and keep what is stored.
            connection.close();
            throw util::ConnectionError(PROTOCOL_ERROR,
                                        "Recovery information from the collector is corrupt: parity mismatch in %s",
                                        entry.name);
        }
        // A zero length keeps the stored blob: owned is freed at the end of the iteration and the
        // slot is left untouched.
        if (length > 0) {
            entry.blob = std::move(owned);
        }
    }

    // Only now, with every blob read, does the store change, under the mutex, so a concurrent
    // write sends the blobs of one state or the other.
    util::AutoLock<util::Mutex> guard(mutex_.get());
    value1_ = v1;
    value2_ = v2;
    value3_ = v3;
    value4_ = v4;
    for (Received& entry : received) {
        if (entry.blob) {
            *entry.slot = std::move(entry.blob);
        }
    }
}

}  // namespace shared
}  // namespace technology
