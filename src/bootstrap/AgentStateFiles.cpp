/*
 * Reads and writes two kinds of small state files under the configuration directory. One kind is
 * the last-used agent binary path, kept per technology, library, platform and agent name; the
 * other is a ";"-separated list of endpoint URLs, kept per agent name. Failures that throw
 * std::exception are caught and logged: reads then return an empty result, and writes leave the
 * file as it was. Both writers go through writeState, which makes the parent directories and
 * writes the file without world-write permission, using a scratch pool built from pool_. An agent
 * path is stored relative to the storage root and resolved against it again on reading.
 */
#include "bootstrap/AgentStateFiles.h"

#include <apr_file_info.h>

#include <exception>

#include "bootstrap/EndpointUrl.h"
#include "util/AprFile.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Path.h"

AgentStateFiles::AgentStateFiles(util::Log* bootstrapLog, bool verbose, const util::String& storageRoot,
                                 const util::String& confDirectory)
    : pool_(nullptr, "AgentStateFiles_pool"),
      log_(bootstrapLog),
      verbose_(verbose),
      storageRoot_(storageRoot),
      confDirectory_(confDirectory) {}

// Unknown values give "unknown", so every technology still yields a file name.
const char* AgentStateFiles::technologyName(int technology) {
    switch (technology) {
        case TECHNOLOGY_JAVA:
            return "java";
        case TECHNOLOGY_DOTNET:
            return "dotnet";
        case TECHNOLOGY_SDK:
            return "sdk";
        case TECHNOLOGY_WEBSERVER:
            return "webserver";
        case TECHNOLOGY_NODEJS:
            return "nodejs";
        case TECHNOLOGY_PHP:
            return "php";
        default:
            return "unknown";
    }
}

util::String AgentStateFiles::getLastUsedAgentFile(int technology, const util::String& libraryName,
                                                   const util::String& platform, const util::String& agentName) const {
    // Example: conf directory "/c", java, no library, platform "x64" and agent "a" give
    // "/c/agent_java_x64.a"; library "l" makes it "/c/agent_java_l_x64.a".
    util::String file = util::String::copyOf(confDirectory_);
    file.append("/agent_").append(technologyName(technology)).append('_');
    if (!libraryName.isEmpty()) {
        file.append(libraryName).append('_');
    }
    file.append(platform).append('.').append(agentName);
    return file;
}

util::String AgentStateFiles::getEndpointsFile(const util::String& agentName) const {
    util::String file = util::String::copyOf(confDirectory_);
    // With conf directory "/c" and agent "a" the file is "/c/endpoints.a".
    file.append("/endpoints.").append(agentName);
    return file;
}

void AgentStateFiles::writeState(const util::String& file, const util::String& text) {
    // A scratch pool built from pool_ for this write's allocations.
    util::AprPool scratch(pool_, util::String());
    const util::String directory = util::Path::parent(file);
    // A failure to make the directory throws, so no file is written; both callers catch it and log
    // a warning.
    util::AprException::throwOnError(util::Path::makeDirectories(
        directory, util::Path::permissionsForNewEntry(directory, scratch.getPool(), true), scratch.getPool()));
    // Like the directories, the state files are never writable by other users.
    const apr_fileperms_t permissions = util::Path::permissionsForNewEntry(file, scratch.getPool(), false) &
                                        ~static_cast<apr_fileperms_t>(APR_FPROT_WWRITE);
    util::writeFileAtomically(file.c_str(), text.c_str(), static_cast<apr_size_t>(text.length()), scratch.getPool(),
                              permissions);
}

util::String AgentStateFiles::readLastUsedAgentPath(const util::String& file) {
    if (verbose_) {
        util::Log::logTo(log_, util::Log::DEBUG, "Reading agent binary path from %s", file.c_str());
    }
    try {
        util::String content = util::readFileToString(file.c_str());
        // Trimming drops surrounding whitespace, such as a trailing newline.
        content.trim();
        // An empty file names nothing (resolved, it would name the storage root itself).
        const util::String path = content.isEmpty() ? util::String() : util::Path::absolutize(content, storageRoot_);
        util::AprPool scratch(pool_, util::String());
        // A relative text was resolved against storageRoot_ above; a path that does not exist is
        // warned about and not returned, which gives the same empty result as a missing file.
        if (!path.isEmpty() && util::Path::exists(path, scratch.getPool())) {
            if (verbose_) {
                util::Log::logTo(log_, util::Log::DEBUG, "Found agent binary path %s", path.c_str());
            }
            return path;
        }
        // The warning shows the resolved path, or the raw content when the resolved path is empty.
        util::Log::logTo(log_, util::Log::WARNING, "Cannot use persisted agent binary path '%s' as it is not readable",
                         (path.isEmpty() ? content : path).c_str());
    } catch (const std::exception& e) {
        // A read failure is logged only at INFO and also yields an empty path.
        util::Log::logTo(log_, util::Log::INFO, "Could not read persisted agent binary path: %s", e.what());
    }
    return util::String();
}

void AgentStateFiles::persistAgentPath(const util::String& file, const util::String& path) {
    try {
        // A path relative to the working directory is made absolute first: read back, a
        // relative text is taken as relative to the storage root.
        const util::String absolute =
            util::Path::isAbsolute(path) ? path : util::Path::absolutize(path, util::Path::currentDirectory());
        // Example: working directory "/w", path "bin/x" and storage root "/w" give the absolute
        // "/w/bin/x", which is stored relative to "/w".
        const util::String relative = util::Path::relativize(absolute, storageRoot_);
        if (verbose_) {
            util::Log::logTo(log_, util::Log::DEBUG, "Persisting agent binary path %s to %s", relative.c_str(),
                             file.c_str());
        }
        writeState(file, relative);
    } catch (const std::exception& e) {
        // A failed write only warns, and the agent path is not persisted.
        util::Log::logTo(log_, util::Log::WARNING, "Could not persist agent binary path: %s", e.what());
    }
}

util::ArrayList<util::String> AgentStateFiles::readPersistedEndpointUrls(const util::String& file) {
    util::ArrayList<util::String> urls;
    if (verbose_) {
        util::Log::logTo(log_, util::Log::DEBUG, "Reading endpoint urls from %s", file.c_str());
    }
    try {
        util::String content = util::readFileToString(file.c_str());
        content.trim();
        if (verbose_) {
            util::Log::logTo(log_, util::Log::DEBUG, "Found endpoint urls %s",
                             EndpointUrl::maskForLog(content).c_str());
        }
        util::ArrayList<util::String> parts;
        content.split(';', true, parts);
        for (const util::String& part : parts) {
            // Invalid parts are dropped with a masked warning; empty parts, as from "u1;;u2" or a
            // trailing ";", are dropped without one.
            if (EndpointUrl::isValid(part)) {
                urls.add(part);
            } else if (!part.isEmpty()) {
                util::Log::logTo(log_, util::Log::WARNING, "Ignoring invalid endpoint url '%s'",
                                 EndpointUrl::maskForLog(part).c_str());
            }
        }
    } catch (const std::exception& e) {
        util::Log::logTo(log_, util::Log::INFO, "Could not read persisted endpoint urls: %s", e.what());
        // Cleared so that a failure midway returns no partial list.
        urls.clear();
    }
    return urls;
}

void AgentStateFiles::persistEndpointUrls(const util::String& file, const util::ArrayList<util::String>& urls) {
    if (verbose_) {
        util::Log::logTo(log_, util::Log::DEBUG, "Persisting endpoint urls to %s", file.c_str());
    }
    try {
        // Only valid URLs are written, joined with ";", the separator the reader splits on.
        writeState(file, util::String::join(';', EndpointUrl::filterValid(urls), false));
    } catch (const std::exception& e) {
        util::Log::logTo(log_, util::Log::WARNING, "Could not persist endpoint urls: %s", e.what());
    }
}
