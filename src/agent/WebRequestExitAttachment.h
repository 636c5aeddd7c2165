#ifndef BX_AGENT_WEBREQUESTEXITATTACHMENT_H
#define BX_AGENT_WEBREQUESTEXITATTACHMENT_H

#include "agent/WebRequestAttachment.h"

namespace agent {

// The outgoing side of a web request. In the PHP agent it carries the session variables that
// were captured after the request started (its header list).
//
// Block: int32 e3, e1, e2 | int32 n, n x (T name, int32 1, T value) first list |
// int32 n, n x (U name, int32 1, U value) second list | null text, null text |
// int32 m, m x (U name, U value) headers.
class WebRequestExitAttachment : public WebRequestAttachment {
public:
    static constexpr int INT_FIELDS = 5;

    explicit WebRequestExitAttachment(bool lenient);
    ~WebRequestExitAttachment() override;

    int getType() const override { return WEB_REQUEST_EXIT; }
    void write(communication::AbstractByteBuffer& buffer) const override;
    void write(communication::WriteBuffer& buffer) const override;
    void reset() override;

    void addFirstListPair(const char* name, const char* value) { addPair(firstList_, name, value); }
    void addSecondListPair(const char* name, const char* value) { addPair(secondList_, name, value); }
    const NameValueList& getFirstList() const noexcept { return firstList_; }
    const NameValueList& getSecondList() const noexcept { return secondList_; }

    // e1 .. e5 as index 0 .. 4.
    void setIntField(int index, apr_int32_t value) noexcept {
        if (index >= 0 && index < INT_FIELDS) {
            ints_[index] = value;
        }
    }
    apr_int32_t getIntField(int index) const noexcept { return index >= 0 && index < INT_FIELDS ? ints_[index] : 0; }

private:
    // One body for both buffers: the concrete one gets its puts inlined.
    template <typename Buffer>
    void writeTo(Buffer& buffer) const;
    NameValueList firstList_;
    NameValueList secondList_;
    apr_int64_t longs_[3];
    apr_int32_t ints_[INT_FIELDS];
    apr_int64_t lastLong_;
};

}  // namespace agent

#endif
