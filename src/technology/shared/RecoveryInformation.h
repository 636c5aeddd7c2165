#ifndef BX_TECHNOLOGY_SHARED_RECOVERYINFORMATION_H
#define BX_TECHNOLOGY_SHARED_RECOVERYINFORMATION_H

#include <apr_pools.h>

#include <cstdint>
#include <memory>

#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Mutex.h"

namespace util {
class Connection;
class Log;
}  // namespace util

namespace technology {
namespace shared {

// The state a collector built up for this agent, kept so that another collector can take it
// over: four integers, nine opaque blobs and four bit sets, all made by the collector and kept
// here without interpretation. The instrumentation channel sends it when a collector asks for
// it and replaces it when a collector hands state back.
//
// The store's own operations take no lock. Sending holds the recovery mutex around the blobs;
// writers that may run while a send is in progress take the mutex around their setters.
class RecoveryInformation {
public:
    // Bit-set kinds as the wire names them.
    static constexpr uint8_t END_OF_BITSETS = 0x7E;

    // The mutex lives in pool; failing to make it raises util::AprException.
    explicit RecoveryInformation(apr_pool_t* pool);
    virtual ~RecoveryInformation();

    RecoveryInformation(const RecoveryInformation&) = delete;
    RecoveryInformation& operator=(const RecoveryInformation&) = delete;

    int32_t getValue1() const noexcept { return value1_; }
    int32_t getValue2() const noexcept { return value2_; }
    int32_t getValue3() const noexcept { return value3_; }
    int32_t getValue4() const noexcept { return value4_; }
    void setValue1(int32_t value) noexcept { value1_ = value; }
    void setValue2(int32_t value) noexcept { value2_ = value; }
    void setValue3(int32_t value) noexcept { value3_ = value; }
    void setValue4(int32_t value) noexcept { value4_ = value; }

    // Never null: an absent blob is made empty and kept first.
    util::Bin* getAgentPeer() { return present(agentPeer_); }
    util::Bin* getAgentConfigData() { return present(agentConfigData_); }
    util::Bin* getApiStringData() { return present(apiStringData_); }
    util::Bin* getMethodRuleRealtimeCache() { return present(methodRuleRealtimeCache_); }
    util::Bin* getInstrumentation() { return present(instrumentation_); }
    util::Bin* getClassRuleCache() { return present(classRuleCache_); }
    util::Bin* getMethodRuleCache() { return present(methodRuleCache_); }
    util::Bin* getSensors() { return present(sensors_); }
    util::Bin* getDelegationGroupCache() { return present(delegationGroupCache_); }

    // The store takes the blob over; null changes nothing.
    void setAgentPeer(util::Bin* blob) { replace(agentPeer_, blob); }
    void setAgentConfigData(util::Bin* blob) { replace(agentConfigData_, blob); }
    void setApiStringData(util::Bin* blob) { replace(apiStringData_, blob); }
    void setMethodRuleRealtimeCache(util::Bin* blob) { replace(methodRuleRealtimeCache_, blob); }
    void setInstrumentation(util::Bin* blob) { replace(instrumentation_, blob); }
    void setClassRuleCache(util::Bin* blob) { replace(classRuleCache_, blob); }
    void setMethodRuleCache(util::Bin* blob) { replace(methodRuleCache_, blob); }
    void setSensors(util::Bin* blob) { replace(sensors_, blob); }
    void setDelegationGroupCache(util::Bin* blob) { replace(delegationGroupCache_, blob); }

    // Null when absent. The setters take the set over, a null one too.
    Bitset* getBitset0() const noexcept { return bitset0_.get(); }
    Bitset* getBitset1() const noexcept { return bitset1_.get(); }
    Bitset* getBitset2() const noexcept { return bitset2_.get(); }
    Bitset* getBitset3() const noexcept { return bitset3_.get(); }
    void setBitset0(Bitset* bits) { bitset0_.reset(bits); }
    void setBitset1(Bitset* bits) { bitset1_.reset(bits); }
    void setBitset2(Bitset* bits) { bitset2_.reset(bits); }
    void setBitset3(Bitset* bits) { bitset3_.reset(bits); }
    // The set of a wire kind 0..3; null for any other kind.
    Bitset* getBitset(int kind) const noexcept;

    // Drops the rule caches, the API strings and the sensors; AgentPeer, AgentConfigData,
    // Instrumentation, the values and the bit sets stay.
    void clearRuleCaches();

    util::Mutex* getMutex() noexcept { return mutex_.get(); }

    // The store as the agent sends it after the collector asked for it, from the four values
    // to the last blob (the request id in front and the channel's own end behind are the
    // caller's). The blobs go out under the recovery mutex; the output is flushed.
    void write(util::Connection& connection, util::Log* log);

    // The store as a collector hands it back. Taken in only when the whole message arrived
    // sound: a blob whose parity does not match closes the connection and raises
    // util::ConnectionError 22, and nothing stored changes. A blob of length 0 keeps the
    // stored one. A connection error leaves the store as it was, too.
    void read(util::Connection& connection, util::Log* log);

    static constexpr int PROTOCOL_ERROR = 22;

private:
    static util::Bin* present(std::unique_ptr<util::Bin>& blob);
    static void replace(std::unique_ptr<util::Bin>& blob, util::Bin* fresh);

    int32_t value1_;
    int32_t value2_;
    int32_t value3_;
    int32_t value4_;
    std::unique_ptr<util::Bin> agentPeer_;
    std::unique_ptr<util::Bin> agentConfigData_;
    std::unique_ptr<util::Bin> apiStringData_;
    std::unique_ptr<util::Bin> methodRuleRealtimeCache_;
    std::unique_ptr<util::Bin> instrumentation_;
    std::unique_ptr<util::Bin> classRuleCache_;
    std::unique_ptr<util::Bin> methodRuleCache_;
    std::unique_ptr<util::Bin> sensors_;
    std::unique_ptr<util::Bin> delegationGroupCache_;
    std::unique_ptr<Bitset> bitset1_;
    std::unique_ptr<Bitset> bitset3_;
    std::unique_ptr<Bitset> bitset0_;
    std::unique_ptr<Bitset> bitset2_;
    std::unique_ptr<util::Mutex> mutex_;
};

}  // namespace shared
}  // namespace technology

#endif
