#ifndef BX_TECHNOLOGY_JAVA_JAVAAGENTBOOTSTRAP_H
#define BX_TECHNOLOGY_JAVA_JAVAAGENTBOOTSTRAP_H

#include "util/String.h"

class Bootstrap;

namespace technology {
namespace java {

// The JVM's entries: the agent entry points (load at start-up, attach, unload) and the old
// profiling entry. Each loads the Java agent core "bxagentcore" once per process and forwards
// the JVM's call to the same-named function of the loaded library, with the option text
// rewritten for the newer agent when the collector switched the process to it. The JVM calls
// them one at a time.
class JavaAgentBootstrap {
public:
    typedef int OnLoad(void* vm, char* options, void* reserved);
    typedef void OnUnload(void* vm);

    static int agentOnLoad(void* vm, char* options, void* reserved);
    static int agentOnAttach(void* vm, char* options, void* reserved);
    static void agentOnUnload(void* vm);
    static int jvmOnLoad(void* vm, char* options, void* reserved);

    // Every character of the name that is neither a letter, a digit nor one of "_-.[]" as "_".
    static util::String cleanAgentName(const util::String& name);

    // The agent entry points' bootstrap and the profiling entry's.
    static Bootstrap* getBootstrap();
    static Bootstrap* getProfilingBootstrap();
};

}  // namespace java
}  // namespace technology

#endif
