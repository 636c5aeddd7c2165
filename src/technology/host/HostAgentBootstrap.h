#ifndef BX_TECHNOLOGY_HOST_HOSTAGENTBOOTSTRAP_H
#define BX_TECHNOLOGY_HOST_HOSTAGENTBOOTSTRAP_H

class Bootstrap;
struct ServiceRecord;

namespace technology {
namespace host {

// The host agent service's entry: its launcher passes its command line (the program first,
// then name=value options); the bootstrap reads "bxhostagent.ini" of the configuration
// directory and the options, loads the agent core "bxagentcore" for the SDK technology and
// forwards the options without the program name. The launcher releases the service after
// each run, which drops the bootstrap. One thread at a time.
class HostAgentBootstrap {
public:
    static const char* const INI_FILE;

    // The loaded library's service record, or null. While a library is loaded, a further call
    // is forwarded to it (a new bootstrap would unload it under the service handed out).
    static ServiceRecord* getHostAgentService(int argc, char** argv);
    // Stops the service (when not null), hands it back and drops the bootstrap.
    static void releaseHostAgentService(ServiceRecord* service);
    static Bootstrap* getBootstrap();
};

}  // namespace host
}  // namespace technology

#endif
