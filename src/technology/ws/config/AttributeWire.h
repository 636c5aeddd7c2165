#ifndef BX_TECHNOLOGY_WS_CONFIG_ATTRIBUTEWIRE_H
#define BX_TECHNOLOGY_WS_CONFIG_ATTRIBUTEWIRE_H

#include <apr.h>

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"
#include "util/ArrayList.h"
#include "util/String.h"

namespace technology {
namespace ws {
namespace config {

// Building blocks shared by the list and record kinds of the configuration tree.
namespace wire {

// Smallest encodings, used to bound list counts: a UTF-8 text is at least its tag and length.
constexpr apr_uint32_t UTF8_TEXT_MIN_BYTES = 6;
constexpr apr_uint32_t INT_BYTES = 4;

// Raised when a list count promises more elements than the remaining bytes can hold.
extern const char* const LIST_COUNT_UNDERFLOW;

// Reads an int32 list count. A count below 1 gives 0. A count whose elements, each at least
// minElementBytes long, cannot fit into what remains raises the buffer's underflow exception
// before anything is read or allocated for them: the count comes from another process and
// must not size memory on its own.
apr_uint32_t readListCount(agent::communication::AbstractByteBuffer& buffer,
                           apr_uint32_t minElementBytes);

// A text as UTF-8 (tag 1209, int32 length, bytes), cut at its first NUL byte.
void putText(agent::communication::WriteBuffer& buffer, const util::String& text);

// Every list kind: empty the list, read the checked count, then read and append each element.
// An exception leaves the elements appended before it.
template <typename T, typename ReadOne>
void readList(agent::communication::AbstractByteBuffer& buffer, util::ArrayList<T>& list,
              apr_uint32_t minElementBytes, ReadOne readOne) {
    list.clear();
    apr_uint32_t count = readListCount(buffer, minElementBytes);
    for (apr_uint32_t i = 0; i < count; ++i) {
        list.add(readOne(buffer));
    }
}

// int32 count, then each int32 value.
void putIntList(agent::communication::WriteBuffer& buffer, const util::ArrayList<int>& values);
// Reads that form into values as readList does.
void readIntList(agent::communication::AbstractByteBuffer& buffer, util::ArrayList<int>& values);

}  // namespace wire
}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
