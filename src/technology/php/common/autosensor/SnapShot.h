#ifndef BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_SNAPSHOT_H
#define BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_SNAPSHOT_H

#include <apr.h>

#include <cstdint>

namespace autosensor {

// One stack as the sampler copied it, waiting in the factory's queue for the worker.
struct SnapShot {
    static constexpr uint32_t MAX_FRAMES = 1024;

    uint32_t frameCount = 0;  // at most MAX_FRAMES
    uint32_t readIndex = 0;
    apr_int32_t tagId = 0;
    apr_int32_t methodIds[MAX_FRAMES];
    uint8_t frameFlags[MAX_FRAMES];
    apr_int64_t tickCount = 0;
    apr_int32_t revision = 0;
};

}  // namespace autosensor

#endif
