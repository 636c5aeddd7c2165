#ifndef BX_TESTS_SUPPORT_SCOPEDENVIRONMENT_H
#define BX_TESTS_SUPPORT_SCOPEDENVIRONMENT_H

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bxtest {

// Clears the named environment variables for one test and puts back what was there before
// (set or unset) when it goes; set and unset change them meanwhile.
class ScopedEnvironment {
public:
    template <typename Names>
    explicit ScopedEnvironment(const Names& names) {
        for (const char* name : names) {
            names_.push_back(name);
            const char* value = std::getenv(name);
            if (value != nullptr) {
                saved_[name] = value;
            }
            unsetenv(name);
        }
    }
    explicit ScopedEnvironment(std::initializer_list<const char*> names)
        : ScopedEnvironment(std::vector<const char*>(names)) {}
    ~ScopedEnvironment() {
        for (const std::string& name : names_) {
            unsetenv(name.c_str());
        }
        for (const auto& entry : saved_) {
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const char* name, const char* value) { setenv(name, value, 1); }
    void unset(const char* name) { unsetenv(name); }

private:
    std::vector<std::string> names_;
    std::map<std::string, std::string> saved_;
};

}  // namespace bxtest

#endif
