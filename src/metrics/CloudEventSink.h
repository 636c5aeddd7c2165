#ifndef BX_METRICS_CLOUDEVENTSINK_H
#define BX_METRICS_CLOUDEVENTSINK_H

#include <cstdint>

namespace util {

// Where the cloud detection sends its one cloud-detected event: the agent core hands its
// event sender in through a small adapter.
class CloudEventSink {
public:
    virtual ~CloudEventSink() {}
    // text: length bytes in the character set characterSet (367 ASCII).
    virtual void addCloudDetected(const char* text, int32_t length, uint16_t characterSet) = 0;
};

}  // namespace util

#endif
