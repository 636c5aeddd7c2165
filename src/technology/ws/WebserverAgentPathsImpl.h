#ifndef BX_TECHNOLOGY_WS_WEBSERVERAGENTPATHSIMPL_H
#define BX_TECHNOLOGY_WS_WEBSERVERAGENTPATHSIMPL_H

#include <cstddef>
#include <exception>

#include "technology/ws/WebserverAgentPaths.h"
#include "util/String.h"

namespace technology {
namespace ws {

// No agent location is known: the sub-agent cannot find its configuration and stops starting.
class WebserverAgentPathsImplException : public std::exception {
public:
    const char* what() const noexcept override;
};

// The agent directory comes from the bootstrap library's hand-over or, when nothing was handed
// over, from the directory of the agent library found on disk. Kept without a trailing "/".
class WebserverAgentPathsImpl : public WebserverAgentPaths {
public:
    // Size of the process-wide buffer of the handed-over path, terminator included.
    static constexpr size_t BOOTSTRAP_PATH_SIZE = 4096;

    // Keeps at most BOOTSTRAP_PATH_SIZE - 1 characters; null empties the path. Called once, by
    // the bootstrap library, before the module starts and before any thread reads it.
    static void setBootstrapAgentPath(const char* path) noexcept;

    // The handed-over path, possibly empty.
    WebserverAgentPathsImpl();
    // The handed-over path; when there is none, the directory of the agent library found by
    // the library locator (which raises util::AprException when it finds none).
    explicit WebserverAgentPathsImpl(const util::String& moduleName);
    ~WebserverAgentPathsImpl() override = default;

    void setAgentPath(const util::String& path) override;
    bool hasAgentPath() const override;
    // Raise WebserverAgentPathsImplException when no agent path is known.
    util::String getAgentPath() const override;
    // "conf" beside the agent directory: /opt/app/agent/lib64 gives /opt/app/agent/conf.
    util::String getConfDirectory() const override;
    util::String getAgentFile(const util::String& name) const override;
    util::String getConfFile(const util::String& name) const override;

private:
    util::String agentPath_;
};

}  // namespace ws
}  // namespace technology

#endif
