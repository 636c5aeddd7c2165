#ifndef BX_TESTS_SUPPORT_HOSTPROCESS_H
#define BX_TESTS_SUPPORT_HOSTPROCESS_H

#include <map>
#include <string>
#include <vector>

namespace bxtest {

// What one fake host printed (standard output and error together): its "key: value" lines,
// the "call: ..." lines of the fake agents, and the whole text.
struct HostRun {
    int exitCode = -1;
    std::vector<std::string> calls;
    // The last value of each key.
    std::map<std::string, std::string> values;
    std::string output;

    bool called(const std::string& prefix) const { return count(prefix) > 0; }
    int count(const std::string& prefix) const;
    // The index of the first call starting with prefix; -1 when none.
    int indexOf(const std::string& prefix) const;
    std::string value(const std::string& key) const;
};

// Starts program as a child with the arguments (argv[0] included, so a test can name the
// process), the test's environment without its BX_ variables plus the given ones, and waits
// for it.
HostRun runHostProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& variables);

}  // namespace bxtest

#endif
