#ifndef BX_UTIL_SYSTEMPATHS_H
#define BX_UTIL_SYSTEMPATHS_H

#include "util/String.h"

namespace util {

// Where the system's own files are read: a root put in front of "/proc", "/sys", "/etc" and
// "/dev". The empty root is the running system; a test points it at a directory that mirrors
// their layout. The root is handed as is to the readers of ProcFiles.h and Platform.h.
class SystemPaths {
public:
    SystemPaths() {}
    explicit SystemPaths(const String& root) : root_(root) {}

    const String& getRoot() const noexcept { return root_; }
    void setRoot(const String& root) { root_ = root; }
    // Null for the running system, as the readers expect.
    const char* rootOrNull() const noexcept { return root_.isEmpty() ? nullptr : root_.c_str(); }

    // root + "/proc" + path and so on; path starts with "/" (or is empty).
    String proc(const char* path) const { return under("/proc", path); }
    String sys(const char* path) const { return under("/sys", path); }
    String etc(const char* path) const { return under("/etc", path); }
    String dev(const char* path) const { return under("/dev", path); }

private:
    String under(const char* top, const char* path) const {
        String full(root_);
        full.append(top);
        if (path != nullptr) {
            full.append(path);
        }
        return full;
    }

    String root_;
};

}  // namespace util

#endif
