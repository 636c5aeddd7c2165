#ifndef BX_TECHNOLOGY_PHP_SENSORS_LOGGING_LOGGINGSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_LOGGING_LOGGINGSENSOR_H

#include "technology/php/Sensor.h"

// The log calls of the framework loggers.
// Observes no function yet: its functions join the list as the sensor is built; until then the
// registry enables it like any other and it adds no rule.
class LoggingSensor : public Sensor {
};

#endif
