/*
 * Resolves where the agent is installed and derives the agent and configuration file paths from
 * it. A process-wide buffer receives the path handed over at start-up, and the constructors copy
 * it into agentPath_. The module-name constructor asks the library locator only when that buffer
 * is empty. Every getter goes through getAgentPath, so an unknown location raises
 * WebserverAgentPathsImplException instead of producing a relative file path.
 */
#include "technology/ws/WebserverAgentPathsImpl.h"

#include <cstring>

#include "util/AgentLibraryLocator.h"
#include "util/AprPool.h"

namespace technology {
namespace ws {

namespace {

// Written once by the bootstrap library before the module starts; read by the constructors.
char gBootstrapAgentPath[WebserverAgentPathsImpl::BOOTSTRAP_PATH_SIZE];

}  // namespace

const char* WebserverAgentPathsImplException::what() const noexcept {
    return "Unable to establish agent location in the file system, bailing out";
}

void WebserverAgentPathsImpl::setBootstrapAgentPath(const char* path) noexcept {
    if (path == nullptr) {
        gBootstrapAgentPath[0] = '\0';
        return;
    }
    // strnlen stops at BOOTSTRAP_PATH_SIZE - 1 characters, so a longer path is cut silently and
    // the terminator always fits.
    size_t length = strnlen(path, sizeof(gBootstrapAgentPath) - 1);
    std::memcpy(gBootstrapAgentPath, path, length);
    gBootstrapAgentPath[length] = '\0';
}

WebserverAgentPathsImpl::WebserverAgentPathsImpl() : agentPath_(gBootstrapAgentPath) {}

WebserverAgentPathsImpl::WebserverAgentPathsImpl(const util::String& moduleName) : agentPath_(gBootstrapAgentPath) {
    if (!agentPath_.isEmpty()) {
        return;
    }
    // A local pool, scoped to this one library lookup.
    util::AprPool pool(nullptr, "WebserverAgentPaths_pool");
    util::String library;
    util::getAgentLibraryPath(library, moduleName.c_str(), pool.getPool());
    // Keeps the directory of the library: '/opt/a/lib64/libx.so' gives '/opt/a/lib64'. A text
    // without '/' is kept whole.
    int slash = library.lastIndexOf('/');
    agentPath_ = slash >= 0 ? library.substring(0, slash) : library;
}

void WebserverAgentPathsImpl::setAgentPath(const util::String& path) { agentPath_ = path; }

bool WebserverAgentPathsImpl::hasAgentPath() const { return !agentPath_.isEmpty(); }

util::String WebserverAgentPathsImpl::getAgentPath() const {
    if (agentPath_.isEmpty()) {
        throw WebserverAgentPathsImplException();
    }
    return agentPath_;
}

util::String WebserverAgentPathsImpl::getConfDirectory() const {
    util::String path = getAgentPath();
    int slash = path.lastIndexOf('/');
    // A bare directory name is relative to the working directory, so "conf" lies there too;
    // gluing "conf" onto the name itself would point into nowhere ("lib64conf").
    if (slash < 0) {
        return util::String("conf");
    }
    // Keeps the trailing '/', so '/opt/app/agent/lib64' becomes '/opt/app/agent/' before 'conf' is
    // appended.
    path.setLength(slash + 1);
    path.append("conf");
    return path;
}

util::String WebserverAgentPathsImpl::getAgentFile(const util::String& name) const {
    util::String file = getAgentPath();
    // One separator is added here because agentPath_ is kept without one at its end.
    file.append('/');
    file.append(name);
    return file;
}

util::String WebserverAgentPathsImpl::getConfFile(const util::String& name) const {
    util::String file = getConfDirectory();
    file.append('/');
    file.append(name);
    return file;
}

}  // namespace ws
}  // namespace technology
