/*
 * Writes an exception event with stack frames taken from parallel arrays; the subclass adds a
 * trailing error type through withErrorType. complete checks all ten arrays once, and write then
 * either copies each frame's three texts and number or pads each frame with empty UTF-8 texts and
 * 0, so the frame count written matches the frames that follow.
 */
#include "technology/shared/event/ExceptionEventProvider.h"

#include "agent/communication/Buffer.h"
#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

namespace {

void putText(agent::communication::EventBuffer& event, const agent::communication::TaggedString& text) {
    // The ccsid is cast to 16 bits to fit putTaggedString's parameter.
    event.putTaggedString(text.data, text.length, static_cast<apr_int16_t>(text.ccsid));
}

// One missing array among the ten makes the frames incomplete, so no frame is written from partial
// data.
bool complete(const ExceptionEventProvider::StackFrames& frames) noexcept {
    for (int i = 0; i < 3; ++i) {
        if (frames.data[i] == nullptr || frames.lengths[i] == nullptr || frames.ccsids[i] == nullptr) {
            return false;
        }
    }
    return frames.numbers != nullptr;
}

}  // namespace

bool ExceptionEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                   const Arguments& arguments) const {
    event.putLongs(arguments.first, arguments.second);
    putText(event, arguments.text1);
    putText(event, arguments.text2);
    // The count written is the number of frames that follow.
    const apr_int32_t count = arguments.frameCount > 0 ? arguments.frameCount : 0;
    event.putInt(count);
    const StackFrames& frames = arguments.frames;
    const bool haveFrames = complete(frames);
    // Example: frameCount 2 with numbers missing writes count 2, then per frame three empty texts
    // and 0.
    for (apr_int32_t f = 0; f < count; ++f) {
        for (int t = 0; t < 3; ++t) {
            if (haveFrames) {
                event.putTaggedString(frames.data[t][f], frames.lengths[t][f], frames.ccsids[t][f]);
            } else {
                event.putTaggedString("", 0, agent::communication::Buffer::CCSID_UTF8);
            }
        }
        event.putInt(haveFrames ? frames.numbers[f] : 0);
    }
    event.putInts(arguments.third, arguments.fourth);
    if (withErrorType()) {
        event.putInt(arguments.errorType);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
