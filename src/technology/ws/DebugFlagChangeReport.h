#ifndef BX_TECHNOLOGY_WS_DEBUGFLAGCHANGEREPORT_H
#define BX_TECHNOLOGY_WS_DEBUGFLAGCHANGEREPORT_H

#include <cstdint>

namespace util {
class Log;
}

namespace technology {
namespace ws {

// Brackets a change of the debug-flag word: made before the change, it remembers the word;
// report() then logs, at the debug level, "Enabling debug flag '<name>'" or "Disabling ..."
// for every switch whose bit changed, lowest bit first. Bits that name no switch are skipped.
class DebugFlagChangeReport {
public:
    // The log may be null (nothing is reported then).
    explicit DebugFlagChangeReport(util::Log* log);

    DebugFlagChangeReport(const DebugFlagChangeReport&) = delete;
    DebugFlagChangeReport& operator=(const DebugFlagChangeReport&) = delete;

    void report() const;
    uint64_t getPreviousFlags() const { return previous_; }

private:
    util::Log* log_;
    uint64_t previous_;
};

}  // namespace ws
}  // namespace technology

#endif
