#ifndef BX_AGENT_WEBSERVICEATTACHMENT_H
#define BX_AGENT_WEBSERVICEATTACHMENT_H

#include "agent/Attachment.h"
#include "util/String.h"

namespace agent {

// A web-service call: endpoint location, called function and a third text, the request and
// response sizes in bytes and a byte.
//
// Block: U text 1 | U text 2 | U text 3 | int32 request size | int32 response size | byte.
class WebServiceAttachment : public Attachment {
public:
    WebServiceAttachment();

    int getType() const override { return WEB_SERVICE; }
    void write(communication::AbstractByteBuffer& buffer) const override;
    void write(communication::WriteBuffer& buffer) const override;
    // Texts empty, sizes -1; the byte keeps its value.
    void reset() override;

    void setLocation(const util::String& text) { location_ = text; }
    void setFunction(const util::String& text) { function_ = text; }
    void setThirdText(const util::String& text) { third_ = text; }
    void setRequestSize(apr_int32_t bytes) noexcept { requestSize_ = bytes; }
    void setResponseSize(apr_int32_t bytes) noexcept { responseSize_ = bytes; }
    void setByte(apr_byte_t value) noexcept { byte_ = value; }

    const util::String& getLocation() const noexcept { return location_; }
    const util::String& getFunction() const noexcept { return function_; }
    const util::String& getThirdText() const noexcept { return third_; }
    apr_int32_t getRequestSize() const noexcept { return requestSize_; }
    apr_int32_t getResponseSize() const noexcept { return responseSize_; }
    apr_byte_t getByte() const noexcept { return byte_; }

private:
    // One body for both buffers: the concrete one gets its puts inlined.
    template <typename Buffer>
    void writeTo(Buffer& buffer) const;
    util::String location_;
    util::String function_;
    util::String third_;
    apr_int32_t requestSize_;
    apr_int32_t responseSize_;
    apr_byte_t byte_;
};

}  // namespace agent

#endif
