#ifndef BX_AGENT_OPTION_H
#define BX_AGENT_OPTION_H

#include <apr_hash.h>

#include <cstdint>
#include <variant>

#include "agent/EndPoint.h"
#include "util/HashMap.h"
#include "util/Pair.h"
#include "util/String.h"
#include "util/TypedLinkedList.h"

namespace agent {

// The "exclude" setting: key/value pairs in the order given.
typedef util::TypedLinkedList<util::KeyValuePair<util::String, util::String> > ExcludeList;

// The port or the host of an end point, for the options that set only one of them.
struct EndPointPort {
    EndPoint* endPoint;
};
struct EndPointHost {
    EndPoint* endPoint;
};

// Where an option's value goes. The type code decides the conversion; the target must be of
// the matching kind (a mismatch stores nothing):
//   0 char*  1 String* or EndPointHost  2 bool*  3 int32_t*  4 int64_t* or EndPointPort
//   5 EndPoint*  6 int32_t*  7 ExcludeList*  8 const char* (the forwarded option's name)
//   9 int32_t*
typedef std::variant<std::monostate, char*, util::String*, bool*, int32_t*, int64_t*, EndPoint*, ExcludeList*,
                     EndPointPort, EndPointHost, const char*>
    OptionTarget;

// One registered option of the option table.
struct Option {
    static constexpr int32_t TEXT_BUFFER = 0;     // copied into a character buffer of a given size
    static constexpr int32_t TEXT = 1;
    static constexpr int32_t BOOL = 2;            // yes/true, no/false
    static constexpr int32_t TRISTATE = 3;        // yes/true 1, no/false 0, auto -1
    static constexpr int32_t NUMBER = 4;          // decimal, multiplied, 64 bits
    static constexpr int32_t END_POINT = 5;       // host[:port]
    static constexpr int32_t LOG_LEVEL = 6;
    static constexpr int32_t KEY_VALUE_LIST = 7;  // key:value;key:value
    static constexpr int32_t FORWARDED = 8;       // handed to the option groups under another name
    static constexpr int32_t SMALL_NUMBER = 9;    // as NUMBER, 32 bits

    Option()
        : name(nullptr),
          environmentVariable(nullptr),
          type(-1),
          target(),
          sizeOrMultiplier(0),
          defaultValue(0),
          defaultEndPoint(),
          defaultText() {}

    // Lower case; the key of the table. A constant text: the table keeps the pointer.
    const char* name;
    // The BX_ variable that can give the value instead; null when there is none.
    const char* environmentVariable;
    int32_t type;
    OptionTarget target;
    // TEXT_BUFFER: the buffer's size; NUMBER and SMALL_NUMBER: the factor; else unused.
    int64_t sizeOrMultiplier;
    // Copied from the target when the option is registered; they only serve the warning texts
    // and, for END_POINT, the port of a value without a valid one.
    int64_t defaultValue;
    EndPoint defaultEndPoint;
    util::String defaultText;
};

// Option name -> record, over APR's default string hash (its walk order is the order the
// options are applied in).
typedef util::HashMap<const char*, Option, &apr_hashfunc_default> OptionTable;

}  // namespace agent

#endif
