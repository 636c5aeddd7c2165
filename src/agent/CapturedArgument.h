#ifndef BX_AGENT_CAPTUREDARGUMENT_H
#define BX_AGENT_CAPTUREDARGUMENT_H

#include <apr.h>

#include "agent/communication/TaggedString.h"

namespace agent {

// One captured argument or return value. The type travels as the value's type byte in a
// method record, so the numbers are fixed: 1 bool, 4 double, 7 long, 17 text; 0 is no value.
// A text does not own its bytes: it points into the engine's string, a pooled buffer of the
// call or a constant, all of which outlive the record that carries it.
struct CapturedArgument {
    static constexpr apr_int32_t TYPE_NONE = 0;
    static constexpr apr_int32_t TYPE_BOOL = 1;
    static constexpr apr_int32_t TYPE_DOUBLE = 4;
    static constexpr apr_int32_t TYPE_LONG = 7;
    static constexpr apr_int32_t TYPE_TEXT = 17;

    apr_int32_t type;
    union {
        bool boolValue;
        double doubleValue;
        apr_int64_t longValue;
        communication::TaggedString text;
    } value;

    static CapturedArgument none() noexcept {
        CapturedArgument argument{};
        argument.type = TYPE_NONE;
        return argument;
    }
    static CapturedArgument ofBool(bool v) noexcept {
        CapturedArgument argument{};
        argument.type = TYPE_BOOL;
        argument.value.boolValue = v;
        return argument;
    }
    static CapturedArgument ofDouble(double v) noexcept {
        CapturedArgument argument{};
        argument.type = TYPE_DOUBLE;
        argument.value.doubleValue = v;
        return argument;
    }
    static CapturedArgument ofLong(apr_int64_t v) noexcept {
        CapturedArgument argument{};
        argument.type = TYPE_LONG;
        argument.value.longValue = v;
        return argument;
    }
    // The text as UTF-8; a length of -1 takes it up to its NUL, a null text has length 0.
    static CapturedArgument ofText(const char* data, apr_int32_t length) noexcept {
        CapturedArgument argument{};
        argument.type = TYPE_TEXT;
        argument.value.text.setUtf8(data, length);
        return argument;
    }
};

}  // namespace agent

#endif
