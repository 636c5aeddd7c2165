#ifndef BX_TECHNOLOGY_WEBSERVER_NGINXLOADER_H
#define BX_TECHNOLOGY_WEBSERVER_NGINXLOADER_H

#include <sys/types.h>

class Bootstrap;

namespace technology {
namespace webserver {

struct WebserverLoaderHooks;

// The nginx road of the bootstrap library. nginx has no module interface that could load the
// library, so it is preloaded and takes over the process-wide getpid: the first call of the
// process resolves the C library's own function and, in a process whose short name begins with
// "nginx", runs the bootstrap once; every call returns what the real function returns.
//
// No lock: the once-only guard is an atomic claim taken before the slow work, and the real
// function is known before the claim, so a call on any thread during the bootstrap (including
// the bootstrap's own) goes straight to it. Global by design, like the other loader classes.
class NginxLoader {
public:
    typedef pid_t GetPid();
    // Builds what the exports add to the common web-server loader; called by the run only.
    typedef WebserverLoaderHooks (*HooksFactory)();

    static const char* const VERSION_VARIABLE;
    static const char* const LIBRARY_NAME;

    // The exported getpid. Remembers the real function before anything else, so that the
    // caller gets the real id even when the bootstrap throws (the export catches).
    static pid_t getpid(HooksFactory hooks);
    // The exported getnginxpreload: remembers the function (null, or own, is ignored: calls
    // would never reach the kernel) and runs the bootstrap; what the run returns.
    static int getnginxpreload(GetPid* real, GetPid* own, HooksFactory hooks);

    // The bootstrap run: once per process, only under a short name beginning with "nginx".
    // What the loaded library's getnginxpreload returned, else 0.
    static int bootstrap(HooksFactory hooks);

    // While held (from the start until the library's start-up releases it), a call resolves
    // the real function but leaves the bootstrap to a later call: it must not run in a library
    // that is not yet initialised.
    static void holdBootstrap(bool hold);

    // The function calls go to; the raw system call until one is known.
    static GetPid* getRealGetpid();
    // The process id straight from the kernel.
    static pid_t systemGetpid();
    static Bootstrap* getBootstrap();
};

}  // namespace webserver
}  // namespace technology

#endif
