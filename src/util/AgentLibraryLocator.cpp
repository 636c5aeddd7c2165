/*
 * Finds the path of the agent's shared library for the loader. findAgentLibrary tries, in turn, a
 * path handed over through setAgentPathHandOver, the file that holds this code as dladdr reports
 * it, an -agentpath option on the process's command line, and the BX_HOME, BXD_HOME and
 * BX_AGENTLIBRARY variables. Each source writes into the caller's buffer only when the whole path
 * and its terminator fit. getAgentLibraryPath runs the search with a 4096-byte buffer, throws on
 * failure and answers an absolute path.
 */
#include "util/AgentLibraryLocator.h"

#include <apr_env.h>
#include <apr_file_io.h>
#include <apr_strings.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/Exceptions.h"
#include "util/Path.h"
#include "util/Platform.h"
#include "util/Memory.h"

namespace util {

namespace {

const apr_status_t NOT_FOUND = 20014;
const apr_status_t NOTHING_SET = 70015;
const char* const LIBRARY_DIRECTORY = "agent/lib64";

// Atomics with release and acquire order, so the pair can be set and read from different threads.
std::atomic<AgentPathHandedOverFunction> gHandedOver{nullptr};
std::atomic<AgentPathFunction> gHandedOverPath{nullptr};

// Copies the text when it fits with its terminator.
bool copyPath(char* buffer, size_t size, const char* path) {
    size_t length = std::strlen(path);
    // Example: with size 10 a 9-character path fits with its terminator; a 10-character one does
    // not, and the buffer is left as it was.
    if (length >= size) {
        return false;
    }
    std::memcpy(buffer, path, length + 1);
    return true;
}

apr_status_t testOpen(const char* path, apr_pool_t* pool) {
    apr_file_t* file = nullptr;
    // Opened for reading only to prove the file is there and readable; it is closed at once.
    apr_status_t status = apr_file_open(&file, path, APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool);
    if (status != APR_SUCCESS) {
        std::fprintf(stderr, "ERROR: Failed to open Brennoxil Agent library \"%s\"\n", path);
        return status;
    }
    apr_file_close(file);
    return APR_SUCCESS;
}

String environmentValue(const char* name, apr_pool_t* pool) {
    char* value = nullptr;
    if (apr_env_get(&value, name, pool) != APR_SUCCESS || value == nullptr) {
        return String();
    }
    return String(value);
}

}  // namespace

void setAgentPathHandOver(AgentPathHandedOverFunction handedOver, AgentPathFunction path) noexcept {
    // The getter goes first so that a reader that sees the flag function also sees the getter.
    gHandedOverPath.store(path, std::memory_order_release);
    gHandedOver.store(handedOver, std::memory_order_release);
}

apr_status_t findAgentLibrary(const char* libraryName, apr_pool_t* pool, char* buffer, size_t size) {
    (void)libraryName;
    AgentPathHandedOverFunction handedOver = gHandedOver.load(std::memory_order_acquire);
    AgentPathFunction path = gHandedOverPath.load(std::memory_order_acquire);
    // The handed-over path is used only while the flag function answers true and the path fits;
    // otherwise the search goes on.
    if (handedOver != nullptr && path != nullptr && handedOver()) {
        if (copyPath(buffer, size, path().c_str())) {
            return APR_SUCCESS;
        }
    }

    Dl_info info;
    std::memset(&info, 0, sizeof(info));
    // dladdr on this function's own address names the file that contains this code.
    if (dladdr(reinterpret_cast<void*>(&findAgentLibrary), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] != '\0' && copyPath(buffer, size, info.dli_fname)) {
        return APR_SUCCESS;
    }

    if (findAgentLibraryFromCommandLine(buffer, size, pool) == APR_SUCCESS) {
        return APR_SUCCESS;
    }
    return findAgentLibraryFromEnvironment(buffer, size, "so", pool);
}

apr_status_t findAgentLibraryFromCommandLine(char* buffer, size_t size, apr_pool_t* pool, const char* root) {
    if (buffer == nullptr || size == 0) {
        return NOT_FOUND;
    }
    // Cleared first so that every failure below leaves an empty text.
    std::memset(buffer, 0, size);
    char* commandLine = nullptr;
    size_t length = 0;
    bool allocated = false;
    apr_status_t status = readProcessCommandLine(&commandLine, &length, &allocated, root);
    if (status != APR_SUCCESS) {
        return status;
    }
    // Frees the command line on every return below when readProcessCommandLine allocated it.
    struct Release {
        char* text;
        bool owned;
        ~Release() {
            if (owned) {
                freeMemory(text);
            }
        }
    } release{commandLine, allocated};
    if (commandLine == nullptr || length == 0) {
        return NOT_FOUND;
    }

    static const char AGENT_PATH[] = "-agentpath:";
    // Example: in "-agentpath:/x/liba.so -agentpath:/opt/lib64/libbxagent.so=opts" the name is
    // found after the first option and the text is cut at its '='; the loop then moves start to
    // the second option, giving "/opt/lib64/libbxagent.so". Without an '=' after the name nothing
    // is found.
    char* first = std::strstr(commandLine, AGENT_PATH);
    char* name = first != nullptr ? std::strstr(first + sizeof(AGENT_PATH) - 1, "libbxagent") : nullptr;
    char* cut = name != nullptr ? std::strchr(name, '=') : nullptr;
    if (cut == nullptr) {
        return NOT_FOUND;
    }
    *cut = '\0';
    // The last "-agentpath:" before the cut starts the library's path.
    char* start = first;
    // The cut ends the text, so this search cannot run past the library's own option.
    for (char* next = std::strstr(start + 1, AGENT_PATH); next != nullptr; next = std::strstr(next + 1, AGENT_PATH)) {
        start = next;
    }
    const char* path = start + sizeof(AGENT_PATH) - 1;

    status = testOpen(path, pool);
    if (status != APR_SUCCESS) {
        return status;
    }
    return copyPath(buffer, size, path) ? APR_SUCCESS : NOT_FOUND;
}

apr_status_t findAgentLibraryFromEnvironment(char* buffer, size_t size, const char* extension, apr_pool_t* pool) {
    if (buffer == nullptr || size == 0) {
        return NOT_FOUND;
    }
    buffer[0] = '\0';
    String home = environmentValue("BX_HOME", pool);
    String daemonHome = environmentValue("BXD_HOME", pool);
    String library = environmentValue("BX_AGENTLIBRARY", pool);

    String candidate;
    // BX_HOME wins over BXD_HOME, which wins over BX_AGENTLIBRARY; an empty variable counts as
    // unset.
    if (!home.isEmpty()) {
        std::fprintf(stderr, "WARNING: Using environment variable BX_HOME=%s\n", home.c_str());
        // Example: BX_HOME=/opt/bx with extension "so" gives "/opt/bx/agent/lib64/libbxagent.so";
        // BX_AGENTLIBRARY, by contrast, is taken as the whole path.
        candidate.format("%s/%s/%sbxagent.%s", home.c_str(), LIBRARY_DIRECTORY, "lib", extension);
    } else if (!daemonHome.isEmpty()) {
        std::fprintf(stderr, "WARNING: Using environment variable BXD_HOME=%s\n", daemonHome.c_str());
        candidate.format("%s/%s/%sbxagent.%s", daemonHome.c_str(), LIBRARY_DIRECTORY, "lib", extension);
    } else if (!library.isEmpty()) {
        std::fprintf(stderr, "WARNING: Using environment variable BX_AGENTLIBRARY=%s\n", library.c_str());
        candidate = library;
    } else {
        std::fprintf(stderr, "ERROR: Detection of Brennoxil Agent library path failed:\n");
        std::fprintf(stderr, "Either set the library path to \"<Brennoxil base directory>/%s\"\n", LIBRARY_DIRECTORY);
        std::fprintf(stderr, "or set the environment variable BX_HOME to specify the base directory explicitly\n");
    }
    if (candidate.isEmpty()) {
        return NOTHING_SET;
    }

    String absolute;
    try {
        // A relative candidate is resolved against the current directory; an APR failure there is
        // answered with its status.
        absolute = Path::absolutize(candidate, Path::currentDirectory());
    } catch (const AprException& e) {
        return e.getStatus();
    }
    if (!copyPath(buffer, size, absolute.c_str())) {
        buffer[0] = '\0';
        return NOT_FOUND;
    }
    // The buffer keeps the path even when this open fails.
    return testOpen(buffer, pool);
}

void getAgentLibraryPath(String& out, const char* libraryName, apr_pool_t* pool) {
    char buffer[4096];
    buffer[0] = '\0';
    AprException::throwOnError(findAgentLibrary(libraryName, pool, buffer, sizeof(buffer)));
    // The found path is made absolute once more, so a relative command-line or handed-over path
    // also comes back absolute.
    out = Path::absolutize(String(buffer), Path::currentDirectory());
}

}  // namespace util
