#ifndef BX_TESTS_SUPPORT_LOADERENVIRONMENT_H
#define BX_TESTS_SUPPORT_LOADERENVIRONMENT_H

#include <string>

#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace bxtest {

// The variables a loader test must not inherit from the shell that runs it, with the storage
// pointed at a directory of the test's own.
class LoaderEnvironment {
public:
    LoaderEnvironment()
        : variables_({"BX_STORAGE", "BX_HOME", "BXD_HOME", "BX_AGENTNAME", "BX_WAIT", "BX_SERVER", "BX_COLLECTOR",
                      "BX_LOGLEVELFILE", "BX_LOGLEVELCON", "BX_LOGFILE", "BX_COLLECTORLIST", "BX_DEBUGFLAGS",
                      "BX_APACHE_NODE_NAME", "BX_NGINX_OPTIONS"}) {
        variables_.set("BX_STORAGE", storage_.path().c_str());
    }
    ScopedEnvironment& variables() { return variables_; }
    const TempDir& storage() const { return storage_; }

private:
    TempDir storage_;
    ScopedEnvironment variables_;
};

}  // namespace bxtest

#endif
