/*
 * Turns exception capture on and off by writing the calling thread's module-globals flag; when no
 * globals are found, the call changes nothing.
 */
#include "technology/php/sensors/exceptions/ExceptionSensor.h"

#include "technology/php/PhpModule.h"
#include "technology/php/common/PhpModuleGlobals.h"

namespace {

void setSwitch(bool on) {
    TSRMLS_FETCH();
    PhpModuleGlobals* globals = PhpModule::globals(TSRMLS_C);
    if (globals != nullptr) {
        globals->exceptionCaptureEnabled = on;
    }
}

}  // namespace

void ExceptionSensor::activate() { setSwitch(true); }

void ExceptionSensor::deactivate() { setSwitch(false); }
