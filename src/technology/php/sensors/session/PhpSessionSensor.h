#ifndef BX_TECHNOLOGY_PHP_SENSORS_SESSION_PHPSESSIONSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_SESSION_PHPSESSIONSENSOR_H

#include "technology/php/Sensor.h"

// Session start and session variables.
// Observes no function yet: its functions join the list as the sensor is built; until then the
// registry enables it like any other and it adds no rule.
class PhpSessionSensor : public Sensor {
};

#endif
