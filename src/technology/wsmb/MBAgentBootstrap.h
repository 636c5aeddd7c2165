#ifndef BX_TECHNOLOGY_WSMB_MBAGENTBOOTSTRAP_H
#define BX_TECHNOLOGY_WSMB_MBAGENTBOOTSTRAP_H

class Bootstrap;
struct UnisentryPreparationContext;

namespace technology {
namespace wsmb {

// The message broker's user-exit entries: the first initialisation of a process loads
// "bxwsmbagent" for the SDK technology (agent name "WebSphere_MB", the BX_ variables over it)
// and forwards; later ones return at once. Terminate forwards, unloads and drops the
// bootstrap. One thread at a time.
class MBAgentBootstrap {
public:
    static const char* const CONNECTION_POINT_VARIABLE;
    static const char* const AGENT_NAME_VARIABLE;

    static void bipInitializeUserExits();
    static void bipTerminateUserExits();
    // The newer agent reads the endpoints and its name from the environment: BX_CONNECTION_POINT
    // (the URLs joined by ';', without user information, since every child process sees them)
    // and BX_AGENTNAME.
    static void prepareOptions(UnisentryPreparationContext& context);
    static Bootstrap* getBootstrap();
};

}  // namespace wsmb
}  // namespace technology

#endif
