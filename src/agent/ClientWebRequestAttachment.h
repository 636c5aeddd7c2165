#ifndef BX_AGENT_CLIENTWEBREQUESTATTACHMENT_H
#define BX_AGENT_CLIENTWEBREQUESTATTACHMENT_H

#include "agent/Attachment.h"
#include "util/String.h"

namespace agent {

// An outgoing web request (curl, HTTP requests, SOAP, remote streams): URL without and with
// query, method and the response status.
//
// Block: int32 0 | T URL | T query | int32 0 | T method | int32 status.  (T: lenient ASCII or
// UTF-8 by the lenient flag.)
class ClientWebRequestAttachment : public Attachment {
public:
    explicit ClientWebRequestAttachment(bool lenient);

    int getType() const override { return CLIENT_WEB_REQUEST; }
    void write(communication::AbstractByteBuffer& buffer) const override;
    void write(communication::WriteBuffer& buffer) const override;
    // Texts empty, status 0; the lenient flag stays.
    void reset() override;

    void setUrl(const util::String& text) { url_ = text; }
    void setQuery(const util::String& text) { query_ = text; }
    void setMethod(const util::String& text) { method_ = text; }
    void setStatusCode(apr_int32_t status) noexcept { statusCode_ = status; }

    const util::String& getUrl() const noexcept { return url_; }
    const util::String& getQuery() const noexcept { return query_; }
    const util::String& getMethod() const noexcept { return method_; }
    apr_int32_t getStatusCode() const noexcept { return statusCode_; }
    bool isLenient() const noexcept { return lenient_; }

private:
    // One body for both buffers: the concrete one gets its puts inlined.
    template <typename Buffer>
    void writeTo(Buffer& buffer) const;
    template <typename Buffer>
    void putText(Buffer& buffer, const util::String& text) const;

    util::String url_;
    util::String query_;
    util::String method_;
    apr_int32_t statusCode_;
    bool lenient_;
};

}  // namespace agent

#endif
