#ifndef BX_TECHNOLOGY_SDK_SDKAGENTBOOTSTRAP_H
#define BX_TECHNOLOGY_SDK_SDKAGENTBOOTSTRAP_H

class Bootstrap;

namespace technology {
namespace sdk {

// The SDK's entries: getADK loads the agent core "bxagentcore" for the SDK technology with the
// caller's name=value options and forwards to the library's getADK; reinitializeADK and
// releaseADK forward a handle. The library stays loaded until releaseADK: a further getADK is
// forwarded to it, since handles handed out earlier still point into it. One thread at a time.
class SDKAgentBootstrap {
public:
    static void* getADK(int value, int count, const char** options);
    // 0 when nothing is loaded or the library has no such entry.
    static int reinitializeADK(void* handle);
    // Hands the handle back, unloads the library and drops the bootstrap.
    static void releaseADK(void* handle);
    static Bootstrap* getBootstrap();
};

}  // namespace sdk
}  // namespace technology

#endif
