#ifndef BX_TECHNOLOGY_SHARED_EVENT_EXCEPTIONEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_EXCEPTIONEVENTPROVIDER_H

#include "agent/communication/TaggedString.h"
#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 27: an exception with its stack; type 28 (ExceptionEventProviderWithErrorType) adds an
// error type at the end.
//   int64 first, int64 second (together); the first text; the second text; int32 frame count;
//   per frame three texts and an int32; int32 third, int32 fourth (together); [int32 error type].
// The frames come as ten parallel arrays: for each of the three texts the data pointers, the
// lengths and the CCSIDs, then the numbers. When any array is missing, every frame goes out as
// three empty texts (CCSID 1209, length 0) and 0. A negative frame count writes no frame.
class ExceptionEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 27;

    struct StackFrames {
        const char* const* data[3];
        const apr_int32_t* lengths[3];
        const apr_int16_t* ccsids[3];
        const apr_int32_t* numbers;
    };

    struct Arguments {
        apr_int64_t first;
        apr_int64_t second;
        agent::communication::TaggedString text1;
        agent::communication::TaggedString text2;
        apr_int32_t frameCount;
        StackFrames frames;
        apr_int32_t third;
        apr_int32_t fourth;
        // Written by type 28 only.
        apr_int32_t errorType;
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;

protected:
    virtual bool withErrorType() const noexcept { return false; }
};

class ExceptionEventProviderWithErrorType : public ExceptionEventProvider {
public:
    static constexpr apr_int32_t TYPE = 28;

    apr_int32_t getType() const noexcept override { return TYPE; }

protected:
    bool withErrorType() const noexcept override { return true; }
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
