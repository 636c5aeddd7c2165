/*
 * Runs a program as a child process and collects what it prints. `posix_spawn` sends both stdout
 * and stderr into one pipe. The parent reads that pipe to EOF, then reaps the child and splits the
 * text into "key: value" lines: lines with the key "call" go to `calls`, all other keys go to
 * `values`. The lookups in `HostRun` match calls by prefix.
 */
#include "support/HostProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

extern char** environ;

namespace bxtest {

int HostRun::count(const std::string& prefix) const {
    int found = 0;
    for (const std::string& call : calls) {
        // `rfind(prefix, 0) == 0` is a starts-with test, so an empty prefix matches every call.
        if (call.rfind(prefix, 0) == 0) {
            ++found;
        }
    }
    return found;
}

int HostRun::indexOf(const std::string& prefix) const {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind(prefix, 0) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string HostRun::value(const std::string& key) const {
    const auto found = values.find(key);
    return found != values.end() ? found->second : std::string("(missing)");
}

HostRun runHostProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "BX_", 3) != 0) {
            environment.push_back(*entry);
        }
    }
    // The given variables come after the inherited ones, which have already had every BX_ entry
    // removed.
    for (const auto& variable : variables) {
        environment.push_back(variable.first + "=" + variable.second);
    }
    std::vector<char*> envp;
    // `envp` and `argv` point into the string vectors, so those vectors must not change until the
    // spawn.
    for (std::string& entry : environment) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);
    std::vector<std::string> argumentCopies(arguments);
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);

    HostRun run;
    int pipeEnds[2];
    // If the pipe cannot be created, the result keeps exitCode -1 and empty output.
    if (::pipe(pipeEnds) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        run.output = "cannot start " + program;
        return run;
    }
    char buffer[4096];
    // The pipe is read to EOF before `waitpid`, so a child that writes more than the pipe holds is
    // not left blocked.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;) {
        run.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal reports -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // Only the first ": " splits the line: "call: a: b" gives the key "call" and the value "a:
        // b". Lines without ": " are skipped.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        if (key == "call") {
            run.calls.push_back(value);
        } else {
            // A repeated key keeps its last value.
            run.values[key] = value;
        }
    }
    return run;
}

}  // namespace bxtest
