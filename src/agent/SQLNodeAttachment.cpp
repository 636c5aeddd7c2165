/*
 * Holds one SQL statement with its bind lists and writes them as an attachment block. The
 * statement lives either in the own buffer text_ (copyStatement) or in caller memory
 * (referStatement), and reset points it back at the emptied own buffer. writeTo is the one body
 * behind both write overloads and picks the named or values-only form before writing the count.
 */
#include "agent/SQLNodeAttachment.h"

#include <atomic>
#include <cstring>

#include "agent/communication/AbstractByteBuffer.h"
#include "util/Log.h"

namespace agent {

namespace {

// Passed as the limit to every putUTF8 call for bind names and values.
const apr_uint32_t NO_LIMIT = 0xffffffffu;

// Shared by all instances in the process: exchange(true) lets only the first mismatch log, and
// rearmUnnamedBindValuesWarning clears it.
std::atomic<bool> unnamedValuesWarned{false};

}  // namespace

void detail::rearmUnnamedBindValuesWarning() noexcept { unnamedValuesWarned.store(false); }

SQLNodeAttachment::SQLNodeAttachment(util::Log* log) : log_(log), statementInt_(-1), statement_() {
    text_[0] = '\0';
    // Qualified call runs this class's reset; the lists are still null here, so only the statement
    // fields change.
    SQLNodeAttachment::reset();
}

SQLNodeAttachment::~SQLNodeAttachment() = default;

void SQLNodeAttachment::reset() {
    statementInt_ = -1;
    text_[0] = '\0';
    statement_.data = text_;
    statement_.length = 0;
    statement_.ccsid = 0;
    if (names_) {
        names_->clear();
    }
    if (values_) {
        values_->clear();
    }
}

void SQLNodeAttachment::copyStatement(const char* text, apr_int32_t length) {
    // Null text or a non-positive length gives an empty statement; length 40000 is cut to 32768,
    // which fits because text_ has one spare byte for the terminator.
    if (text == nullptr || length <= 0) {
        length = 0;
    } else if (length > MAX_STATEMENT_BYTES) {
        length = MAX_STATEMENT_BYTES;
    }
    if (length > 0) {
        std::memcpy(text_, text, static_cast<size_t>(length));
    }
    text_[length] = '\0';
    statement_.data = text_;
    statement_.length = length;
    statement_.ccsid = communication::Buffer::CCSID_UTF8;
}

// Pointer and length are kept unchecked; a later copyStatement or reset points the statement back
// at text_.
void SQLNodeAttachment::referStatement(const char* text, apr_int32_t length) {
    statement_.data = text;
    statement_.length = length;
    statement_.ccsid = communication::Buffer::CCSID_UTF8;
}

void SQLNodeAttachment::addBindVariableName(const util::String& name) {
    if (!names_) {
        names_.reset(new util::ArrayList<util::String>(16));
    }
    names_->add(name);
}

void SQLNodeAttachment::addBindValue(const util::String& value) {
    if (!values_) {
        values_.reset(new util::ArrayList<util::String>(16));
    }
    values_->add(value);
}

template <typename Buffer>
void SQLNodeAttachment::writeTo(Buffer& buffer) const {
    buffer.putInt(statementInt_);
    buffer.putInt(0);
    buffer.putShort(static_cast<apr_int16_t>(statement_.ccsid));
    // Null data writes length -1 and no bytes; a zero or negative length writes 0 and no bytes.
    if (statement_.data == nullptr) {
        buffer.putInt(-1);
    } else if (statement_.length <= 0) {
        buffer.putInt(0);
    } else {
        buffer.putInt(statement_.length);
        buffer.put(reinterpret_cast<const apr_byte_t*>(statement_.data), static_cast<apr_uint32_t>(statement_.length));
    }

    const size_t n = values_ ? values_->size() : 0;
    const size_t named = names_ ? names_->size() : 0;
    bool withNames = named > 0;
    // With 3 values and 2 names the block falls back to values only and writes -3; with 2 values
    // and 3 names the names are kept, and only the first two are paired and written.
    if (withNames && named < n) {
        // A name list shorter than the values cannot pair them up; the values still go out.
        withNames = false;
        if (!unnamedValuesWarned.exchange(true) && log_ != nullptr) {
            log_->log(util::Log::WARNING,
                      "SQL statement has %d bind values but only %d bind variable names; the values are sent "
                      "without names",
                      static_cast<int>(n), static_cast<int>(named));
        }
    }
    if (withNames) {
        buffer.putInt(static_cast<apr_int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            buffer.putUTF8((*names_)[i].c_str(), NO_LIMIT);
            buffer.putUTF8((*values_)[i].c_str(), NO_LIMIT);
        }
    } else {
        // The negative count marks the values-only form; with no values the count is 0 in either
        // form.
        buffer.putInt(-static_cast<apr_int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            buffer.putUTF8((*values_)[i].c_str(), NO_LIMIT);
        }
    }
}

void SQLNodeAttachment::write(communication::AbstractByteBuffer& buffer) const { writeTo(buffer); }

void SQLNodeAttachment::write(communication::WriteBuffer& buffer) const { writeTo(buffer); }

}  // namespace agent
