#ifndef BX_AGENT_COMMUNICATION_EVENT_ARGUMENTVALUE_H
#define BX_AGENT_COMMUNICATION_EVENT_ARGUMENTVALUE_H

#include <apr.h>

namespace agent {
namespace communication {
namespace event {

// One captured argument or return value of a method event. The type decides which member of
// the value is sent: 1, 2 and 19 its first byte; 3 and 8 an int16; 4 a double; 5 a float;
// 6 an int32; 7 an int64; 17 a text (data, length, CCSID); any other type only the type byte.
// On the wire the type goes out as one byte, its top bit cleared.
struct ArgumentValue {
    enum Type : apr_int32_t {
        BOOLEAN = 1,
        BYTE = 2,
        SHORT = 3,
        DOUBLE = 4,
        FLOAT = 5,
        INT = 6,
        LONG = 7,
        CHAR = 8,
        TEXT = 17,
        OTHER_BYTE = 19
    };

    apr_int32_t type;
    union {
        apr_byte_t byteValue;
        apr_int16_t shortValue;
        apr_int32_t intValue;
        apr_int64_t longValue;
        float floatValue;
        double doubleValue;
        const char* data;
    } value;
    // Texts only: the byte count and the character-set tag.
    apr_int32_t length;
    apr_int16_t ccsid;

    static ArgumentValue ofBool(bool v) noexcept {
        ArgumentValue a = blank(BOOLEAN);
        a.value.byteValue = v ? 1 : 0;
        return a;
    }
    static ArgumentValue ofShort(apr_int16_t v) noexcept {
        ArgumentValue a = blank(SHORT);
        a.value.shortValue = v;
        return a;
    }
    static ArgumentValue ofInt(apr_int32_t v) noexcept {
        ArgumentValue a = blank(INT);
        a.value.intValue = v;
        return a;
    }
    static ArgumentValue ofLong(apr_int64_t v) noexcept {
        ArgumentValue a = blank(LONG);
        a.value.longValue = v;
        return a;
    }
    static ArgumentValue ofFloat(float v) noexcept {
        ArgumentValue a = blank(FLOAT);
        a.value.floatValue = v;
        return a;
    }
    static ArgumentValue ofDouble(double v) noexcept {
        ArgumentValue a = blank(DOUBLE);
        a.value.doubleValue = v;
        return a;
    }
    // The text is not copied; it must outlive the event's write.
    static ArgumentValue ofText(const char* data, apr_int32_t length, apr_int16_t ccsid) noexcept {
        ArgumentValue a = blank(TEXT);
        a.value.data = data;
        a.length = length;
        a.ccsid = ccsid;
        return a;
    }
    // Any type with an all-zero value.
    static ArgumentValue blank(apr_int32_t type) noexcept {
        ArgumentValue a;
        a.type = type;
        a.value.longValue = 0;
        a.length = 0;
        a.ccsid = 0;
        return a;
    }
};

}  // namespace event
}  // namespace communication
}  // namespace agent

#endif
