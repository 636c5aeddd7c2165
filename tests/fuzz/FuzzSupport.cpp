/*
 * Shared setup for the fuzz harnesses: the first initialize call starts APR, creates a unique
 * scratch directory under TMPDIR, or /tmp when it is unset or empty, and registers its removal at
 * exit. scratchDirectory and log call initialize themselves, so either may come first; log is
 * built once and writes into that directory. A failed setup or check aborts the process.
 */
#include "FuzzSupport.h"

#include <apr_general.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "util/Log.h"

namespace bxfuzz {
namespace {

std::string& scratch() {
    static std::string path;
    return path;
}

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch(), ignored);
}

}  // namespace

void initialize() {
    // A function-local static, so the lambda runs once even when first calls race.
    static const bool done = [] {
        if (apr_initialize() != APR_SUCCESS) {
            std::abort();
        }
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bxfuzz.XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, hence the writable buffer.
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        scratch() = pattern;
        std::atexit(removeScratch);
        return true;
    }();
    (void)done;
}

const std::string& scratchDirectory() {
    initialize();
    return scratch();
}

util::Log* log() {
    static util::Log* instance = [] {
        // Never destroyed: harnesses log until the process ends.
        util::Log* created = new util::Log(nullptr);
        created->setConsoleLevel(util::Log::NONE);
        created->setLevel(util::Log::FINEST);
        created->setLogFile(false, util::String((scratchDirectory() + "/fuzz.log").c_str()), 1048576, false,
                            true);
        return created;
    }();
    return instance;
}

void fail(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace bxfuzz
