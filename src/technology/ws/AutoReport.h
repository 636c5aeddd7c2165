#ifndef BX_TECHNOLOGY_WS_AUTOREPORT_H
#define BX_TECHNOLOGY_WS_AUTOREPORT_H

namespace technology {
namespace ws {

class ReportPool;
class ReportProtocol;

// Holds one report taken from a pool and gives it back once: at release or at the end of the
// scope, whichever comes first.
class AutoReport {
public:
    // Holds nothing.
    AutoReport() noexcept : pool_(nullptr), report_(nullptr) {}
    // Takes a report from the pool at once.
    explicit AutoReport(ReportPool* pool);
    ~AutoReport();

    AutoReport(const AutoReport&) = delete;
    AutoReport& operator=(const AutoReport&) = delete;

    ReportProtocol* get() const noexcept { return report_; }
    ReportProtocol* operator->() const noexcept { return report_; }
    bool isHeld() const noexcept { return report_ != nullptr; }
    // Gives the report back; a second call does nothing.
    void release();

private:
    ReportPool* pool_;
    ReportProtocol* report_;
};

}  // namespace ws
}  // namespace technology

#endif
