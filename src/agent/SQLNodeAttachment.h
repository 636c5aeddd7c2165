#ifndef BX_AGENT_SQLNODEATTACHMENT_H
#define BX_AGENT_SQLNODEATTACHMENT_H

#include <memory>

#include "agent/Attachment.h"
#include "agent/communication/TaggedString.h"
#include "util/ArrayList.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace agent {

// One SQL statement with its bind variables. The statement is either copied into the
// attachment's own 32 KiB buffer (longer text is cut) or referenced where the sensor keeps it
// alive.
//
// Block: int32 statement int | int32 0 | int16 tag, int32 length (-1 without text), bytes |
// with bind names: int32 n, n x (U name, U value); without: int32 -n, n x U value; n is the
// number of values.
class SQLNodeAttachment : public Attachment {
public:
    static constexpr apr_int32_t MAX_STATEMENT_BYTES = 32768;

    // log (not owned, may be null) receives the one warning about unnamed bind values.
    explicit SQLNodeAttachment(util::Log* log = nullptr);
    ~SQLNodeAttachment() override;

    int getType() const override { return SQL_NODE; }
    // Fewer bind names than values: the whole block takes the values-only form, decided before
    // anything is written (the process logs that once).
    void write(communication::AbstractByteBuffer& buffer) const override;
    void write(communication::WriteBuffer& buffer) const override;
    // Statement int -1, the statement the empty own buffer (tag 0), both lists emptied.
    void reset() override;

    // Copies at most 32768 bytes of text (length: its byte count) and tags them UTF-8.
    void copyStatement(const char* text, apr_int32_t length);
    // Points the statement at text that the caller keeps alive while the attachment lives.
    void referStatement(const char* text, apr_int32_t length);
    void setStatementInt(apr_int32_t value) noexcept { statementInt_ = value; }

    void addBindVariableName(const util::String& name);
    void addBindValue(const util::String& value);

    const communication::TaggedString& getStatement() const noexcept { return statement_; }
    apr_int32_t getStatementInt() const noexcept { return statementInt_; }
    // Null until the first name (value) is added.
    const util::ArrayList<util::String>* getBindVariableNames() const noexcept { return names_.get(); }
    const util::ArrayList<util::String>* getBindValues() const noexcept { return values_.get(); }

private:
    // One body for both buffers: the concrete one gets its puts inlined.
    template <typename Buffer>
    void writeTo(Buffer& buffer) const;
    util::Log* log_;
    char text_[MAX_STATEMENT_BYTES + 1];
    std::unique_ptr<util::ArrayList<util::String>> names_;
    std::unique_ptr<util::ArrayList<util::String>> values_;
    apr_int32_t statementInt_;
    communication::TaggedString statement_;
};

namespace detail {
// Seam for tests: the warning about bind values without names is logged once per process;
// this arms it again.
void rearmUnnamedBindValuesWarning() noexcept;
}  // namespace detail

}  // namespace agent

#endif
