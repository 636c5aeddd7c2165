/*
 * Asks the configured collectors in turn for the collector group list. Each attempt connects to
 * the collector the configuration currently points at and sends request 38 with the agent's
 * version and an identity value. On reply 200 it reads the groups and stores them through the
 * configuration. A failed attempt advances the configuration to the next collector, so the next
 * pass of the loop aims elsewhere; a completed exchange ends the loop.
 */
#include "agent/LoadBalancingClient.h"

#include <apr_errno.h>

#include <new>

#include "agent/BaseAgent.h"
#include "agent/BuildInfo.h"
#include "agent/CollectorListReader.h"
#include "agent/Configuration.h"
#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Log.h"

namespace agent {

LoadBalancingClient::LoadBalancingClient(BaseAgent* agent)
    : Client(agent, agent != nullptr ? agent->getConfiguration() : nullptr) {}

LoadBalancingClient::~LoadBalancingClient() {}

int32_t LoadBalancingClient::readLoadBalancing(bool storeToFile) {
    Configuration* configuration = getConfiguration();
    // One attempt per configured collector. Example: with three collectors that all fail, the
    // result is the third failure's code.
    const size_t attempts = configuration != nullptr ? configuration->getCollectorCount() : 0;
    if (attempts == 0) {
        return STATUS_NO_COLLECTOR;
    }
    util::Log* log = getLog();
    util::SocketConnection& c = getConnection();
    int32_t result = 0;
    for (size_t attempt = 0; attempt < attempts; ++attempt) {
        // Locked per attempt, so the client is released between collectors.
        util::AutoLock<Client> guard(this);
        aimAtCurrentCollector();
        // Host and port are copied for the log messages, which are written after the connection is
        // closed.
        const util::String host(c.getHost());
        const unsigned port = c.getPort();
        try {
            try {
                result = static_cast<int32_t>(c.connect(getSocketKind(), getAgent()->getSslContext(),
                                                        util::SocketConnection::TYPE_TCP));
                setHandshakeTimeout(getHandshakeTimeout());
                c.writeInt(REQUEST_LOAD_BALANCING);
                c.writeInt(BuildInfo::getMajorVersion());
                c.writeInt(BuildInfo::getMinorVersion());
                c.writeInt(BuildInfo::getRevision());
                c.writeInt(BuildInfo::getBuildNumber());
                // The process id sign-extended to 64 bits.
                const int64_t pid = static_cast<int32_t>(getAgent()->getSystemCalls().getpid());
                // The start time XOR the process id. Example: with pid 1234, the start time's low
                // bits are flipped by 1234.
                c.writeLong(getAgent()->getStartTime() ^ pid);
                c.flush();
                const int32_t reply = c.readInt();
                // The base class handles the reply before it is tested here. Groups are read only
                // after 200; any other reply still ends the loop and returns connect's result.
                handleHandshakeResponse(reply);
                if (reply == RESPONSE_OK) {
                    if (log != nullptr) {
                        log->log(util::Log::INFO, "Reading LoadBalancing configuration from %s:%u", host.c_str(), port);
                    }
                    readCollectorGroups(storeToFile);
                }
            } catch (const util::AprException& e) {
                // APR failures are turned into connection errors, so the single handler below
                // covers both.
                throw util::ConnectionError(static_cast<int>(e.getStatus()), "%s", e.what());
            }
            c.close();
            return result;
        } catch (const util::ConnectionError& e) {
            c.close();
            const util::String reason = util::aprErrorString(e.getCode());
            if (log != nullptr) {
                log->log(util::Log::INFO, "Could not retrieve LoadBalancing configuration from %s:%u (%d): %s",
                         host.c_str(), port, e.getCode(), reason.c_str());
            }
            setLastError(util::ConnectionError(e.getCode(),
                                               "Exception while retrieving LoadBalancing configuration: (%d): %s",
                                               e.getCode(), reason.c_str()));
            result = e.getCode();
            // Moves to the next collector, across groups, for the next pass.
            configuration->nextCollector(true);
        } catch (const std::bad_alloc&) {
            c.close();
            if (log != nullptr) {
                log->log(util::Log::SEVERE, "Request LoadBalancing configuration: Out of memory.");
            }
            setLastError(util::ConnectionError(STATUS_OUT_OF_MEMORY, "%s", "Out of memory."));
            // Out of memory ends the loop at once, and no further collector is tried.
            return STATUS_OUT_OF_MEMORY;
        }
    }
    return result;
}

void LoadBalancingClient::readCollectorGroups(bool storeToFile) {
    util::Log* log = getLog();
    try {
        Configuration::CollectorGroups groups;
        CollectorListReader::read(getConnection(), *getConfiguration(), groups, log);
        // The file is always written; the flag only asks for the list in the log.
        getConfiguration()->storeSevers(groups, true, storeToFile);
        // The acknowledgement is sent only after the groups are stored; an exception before this
        // point skips it.
        getConnection().writeInt(RESPONSE_OK);
        getConnection().flush();
    } catch (const std::exception& e) {
        if (log != nullptr) {
            log->log(util::Log::WARNING, "Exception setting collector peer list: %s", e.what());
        }
    }
}

}  // namespace agent
