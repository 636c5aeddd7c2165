#ifndef BX_TECHNOLOGY_WEBSERVER_WEBSERVERAGENTSERVICE_H
#define BX_TECHNOLOGY_WEBSERVER_WEBSERVERAGENTSERVICE_H

class Bootstrap;

namespace technology {
namespace webserver {

struct WebserverLoaderHooks;

// The web-server agent service's entry: its launcher asks the bootstrap library for the
// service, which loads "bxwsagent" through the common web-server loader and forwards to the
// library's own getWebserverAgentService; the entry resolved is kept, so later calls go
// straight to it. Release hands the service back and drops the bootstrap, so the next get
// loads afresh. One thread at a time.
class WebserverAgentService {
public:
    // The loaded library's service, or null.
    static void* get(int argc, char** argv, const WebserverLoaderHooks& hooks);
    // What the loaded release answers; 0 when nothing is loaded.
    static int release(void* service);
    static Bootstrap* getBootstrap();
};

}  // namespace webserver
}  // namespace technology

#endif
