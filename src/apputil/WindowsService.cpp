/*
 * Defines the service destructor and a read() that only logs SEVERE and returns 0.
 */
#include "apputil/WindowsService.h"

#include "util/Log.h"

namespace apputil {

WindowsService::~WindowsService() { serviceName_.clear(); }

int WindowsService::read() {
    log(util::Log::SEVERE, "WindowsService::read() shall be used on windows only");
    return 0;
}

}  // namespace apputil
