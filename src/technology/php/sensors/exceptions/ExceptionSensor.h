#ifndef BX_TECHNOLOGY_PHP_SENSORS_EXCEPTIONS_EXCEPTIONSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_EXCEPTIONS_EXCEPTIONSENSOR_H

#include "technology/php/Sensor.h"

// The switch of exception and PHP-error reporting: observes no function, but while it is
// enabled the throw hook and the error callback write their records. Its state is the calling
// thread's exceptionCaptureEnabled, which it finds itself (sensor hooks get no thread context).
class ExceptionSensor : public Sensor {
public:
    void activate() override;
    void deactivate() override;
};

#endif
