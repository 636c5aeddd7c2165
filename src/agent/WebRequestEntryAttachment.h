#ifndef BX_AGENT_WEBREQUESTENTRYATTACHMENT_H
#define BX_AGENT_WEBREQUESTENTRYATTACHMENT_H

#include "agent/WebRequestAttachment.h"

namespace agent {

// The incoming side of a web request: URI, query, client address, method, server name, the raw
// incoming trace-tag header and the values of the parsed incoming tag, request parameters and
// headers (session variables in the PHP agent).
//
// Block: byte 1 | U client address | int32 0 | T method | int32 0 | T URI | T query, or the
// null text when the query is empty | T tag header | byte flag | int32, int32 |
// int32 n, n x (T name, int32 1, T value) parameters | int32 0 | int32 m, m x (U name, U value)
// headers | T server name.  (U: UTF-8; T: lenient ASCII or UTF-8 by the lenient flag.)
class WebRequestEntryAttachment : public WebRequestAttachment {
public:
    // Values of the parsed incoming trace tag, read back when a linked path starts.
    struct IncomingTag {
        apr_int32_t agentId;
        apr_int32_t serverId;  // the foreign server's id; -1 for this server's own tags
        apr_int32_t tagId;
        apr_int32_t eventNumber;
        apr_int32_t rootTagId;
        apr_int32_t rootAgentId;
        bool blocked;
        bool foreign;
    };

    explicit WebRequestEntryAttachment(bool lenient);
    ~WebRequestEntryAttachment() override;

    int getType() const override { return WEB_REQUEST_ENTRY; }
    void write(communication::AbstractByteBuffer& buffer) const override;
    void write(communication::WriteBuffer& buffer) const override;
    void reset() override;

    void setRequestUri(const util::String& text) { requestUri_ = text; }
    void setQuery(const util::String& text) { query_ = text; }
    void setClientAddress(const util::String& text) { clientAddress_ = text; }
    void setTraceTagHeader(const util::String& text) { traceTagHeader_ = text; }
    void setRequestMethod(const util::String& text) { requestMethod_ = text; }
    void setServerName(const util::String& text) { serverName_ = text; }
    void setIncomingTag(const IncomingTag& tag) noexcept { incomingTag_ = tag; }
    void addParameter(const char* name, const char* value) { addPair(parameters_, name, value); }

    const util::String& getRequestUri() const noexcept { return requestUri_; }
    const util::String& getQuery() const noexcept { return query_; }
    const util::String& getClientAddress() const noexcept { return clientAddress_; }
    const util::String& getTraceTagHeader() const noexcept { return traceTagHeader_; }
    const util::String& getRequestMethod() const noexcept { return requestMethod_; }
    const util::String& getServerName() const noexcept { return serverName_; }
    const IncomingTag& getIncomingTag() const noexcept { return incomingTag_; }
    const NameValueList& getParameters() const noexcept { return parameters_; }

    // An incoming tag as reset leaves it.
    static IncomingTag noIncomingTag() noexcept { return IncomingTag{-1, -1, 0, 0, -1, 0, false, false}; }

private:
    // One body for both buffers: the concrete one gets its puts inlined.
    template <typename Buffer>
    void writeTo(Buffer& buffer) const;
    util::String requestUri_;
    util::String query_;
    util::String clientAddress_;
    util::String traceTagHeader_;
    util::String unwrittenText1_;
    util::String requestMethod_;
    util::String serverName_;
    apr_byte_t flagByte_;
    util::String unwrittenText2_;
    apr_int32_t firstInt_;
    apr_int32_t secondInt_;
    NameValueList parameters_;
    apr_int64_t unwrittenLong_;
    apr_int32_t unwrittenInt_;
    IncomingTag incomingTag_;
    apr_int32_t trailingInt_;
    apr_int64_t trailingLong1_;
    apr_int64_t trailingLong2_;
};

}  // namespace agent

#endif
