#ifndef BX_TECHNOLOGY_ZAGENT_ZAGENTSERVICE_H
#define BX_TECHNOLOGY_ZAGENT_ZAGENTSERVICE_H

class Bootstrap;

namespace technology {
namespace zagent {

// The mainframe relay service's entry, for the launcher started as "bxzagent". Not exported:
// the launcher of this library binds them directly. Their shapes are those of the exported
// host-agent entry, so that one launcher table holds them all.
//
// getZAgentService takes the launcher's command line (the program first, then name=value
// options), bootstraps the relay agent library "bxzagent" (from the remote relay agent named by
// "farlaneagent" or BX_SERVER, else from the collector) and answers the loaded library's
// service record (a ServiceRecord*, bootstrap/ServiceRecord.h), or null. releaseZAgentService
// stops the record (when not null), hands it back to the library and drops the bootstrap.
// Neither lets an exception out: a failure is logged and answered with null / nothing.
// One thread at a time.
void* getZAgentService(int argc, char** argv) noexcept;
void releaseZAgentService(void* service) noexcept;

// The bootstrap the service keeps between the two calls; null outside them.
Bootstrap* getZAgentBootstrap();

}  // namespace zagent
}  // namespace technology

#endif
