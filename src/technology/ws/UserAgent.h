#ifndef BX_TECHNOLOGY_WS_USERAGENT_H
#define BX_TECHNOLOGY_WS_USERAGENT_H

#include <cstdint>

#include "util/String.h"

namespace technology {
namespace ws {

// The browser of a request as browser conditions see it: a browser type number, a version and
// one flag. This side only compares the numbers; the web-server agents assign them.
class UserAgent {
public:
    UserAgent() : browser_(0), majorVersion_(0), minorVersion_(0), flag_(false) {}
    UserAgent(int32_t browser, int32_t majorVersion, int32_t minorVersion, bool flag)
        : browser_(browser), majorVersion_(majorVersion), minorVersion_(minorVersion), flag_(flag) {}

    int32_t getBrowser() const { return browser_; }
    void setBrowser(int32_t browser) { browser_ = browser; }
    int32_t getMajorVersion() const { return majorVersion_; }
    void setMajorVersion(int32_t majorVersion) { majorVersion_ = majorVersion; }
    int32_t getMinorVersion() const { return minorVersion_; }
    void setMinorVersion(int32_t minorVersion) { minorVersion_ = minorVersion; }
    bool getFlag() const { return flag_; }
    void setFlag(bool flag) { flag_ = flag; }

    // "UserAgent[browser,major.minor,true|false]"
    util::String toString() const;

private:
    int32_t browser_;
    int32_t majorVersion_;
    int32_t minorVersion_;
    bool flag_;
};

}  // namespace ws
}  // namespace technology

#endif
