#ifndef BX_APPUTIL_WINDOWSSERVICE_H
#define BX_APPUTIL_WINDOWSSERVICE_H

#include "apputil/ConsoleApp.h"
#include "util/String.h"

namespace apputil {

// A console application that can run as a service: the service-control hooks have no effect on
// this platform, where a service is a foreground process or a daemon (runAsDaemon).
class WindowsService : public ConsoleApp {
public:
    WindowsService(const char* title, int argc, const char* const* argv) : ConsoleApp(title, argc, argv) {}
    ~WindowsService() override;

    virtual int installService() { return 0; }
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void interrogate() {}
    virtual void shutdown() {}
    virtual int removeService() { return 0; }
    // Service pipes exist on the other platform only.
    virtual int read();

    const util::String& getServiceName() const { return serviceName_; }
    void setServiceName(const util::String& name) { serviceName_ = name; }

private:
    util::String serviceName_;
};

}  // namespace apputil

#endif
