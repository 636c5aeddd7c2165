#ifndef BX_AGENT_WEBREQUESTATTACHMENT_H
#define BX_AGENT_WEBREQUESTATTACHMENT_H

#include "agent/Attachment.h"
#include "util/ArrayList.h"
#include "util/Factory.h"
#include "util/Pair.h"
#include "util/Pool.h"
#include "util/String.h"

namespace agent {

// What the incoming and outgoing sides of a web request share: name/value pairs (headers; in
// the PHP agent session variables) taken from a pool of their own, so that a request reuses the
// pairs of the one before, and the lenient text rule: with the lenient flag set, the texts a
// layout marks as free text go out as ASCII with every byte from 0x80 up replaced by '?';
// without it, as UTF-8 of any length.
class WebRequestAttachment : public Attachment {
public:
    using NameValue = util::KeyValuePair<util::String, util::String>;
    using NameValueList = util::ArrayList<NameValue*>;

    static constexpr uint64_t PAIR_POOL_CAPACITY = 100;
    static constexpr uint64_t PAIR_POOL_LIMIT = 128;

    ~WebRequestAttachment() override;

    // A pair from the pool (a new one when it is empty) holding copies of both texts, appended
    // to the header list. Null texts count as empty.
    virtual void addHeader(const char* name, const char* value);

    const NameValueList& getHeaders() const noexcept { return headers_; }
    bool isLenient() const noexcept { return lenient_; }
    // Pairs waiting in the pool for reuse.
    uint64_t getPooledPairCount() const noexcept { return pairPool_.getCount(); }

protected:
    explicit WebRequestAttachment(bool lenient);

    // Appends a pooled pair with the two texts to list.
    void addPair(NameValueList& list, const char* name, const char* value);
    // Gives every pair of list back to the pool and empties the list.
    void releasePairs(NameValueList& list) noexcept;
    // The header list back to the pool: the common part of reset.
    void resetHeaders() noexcept { releasePairs(headers_); }

    // A free text: lenient ASCII or UTF-8 by the flag.
    template <typename Buffer>
    void putText(Buffer& buffer, const util::String& text) const;
    // A text that is always UTF-8.
    template <typename Buffer>
    static void putUtf8(Buffer& buffer, const util::String& text);
    // int32 count, then per pair: name, int32 1, value; free texts or UTF-8 by lenientTexts.
    template <typename Buffer>
    void putParameterPairs(Buffer& buffer, const NameValueList& list, bool lenientTexts) const;
    // int32 count, then per pair: UTF-8 name, UTF-8 value.
    template <typename Buffer>
    static void putHeaderPairs(Buffer& buffer, const NameValueList& list);

    // The constructors store the flag after their reset, as the lenient flag survives resets.
    void setLenient(bool lenient) noexcept { lenient_ = lenient; }

private:
    util::DefaultFactory<NameValue> pairFactory_;
    util::Pool<NameValue> pairPool_;
    NameValueList headers_;
    bool lenient_;
};

}  // namespace agent

#endif
