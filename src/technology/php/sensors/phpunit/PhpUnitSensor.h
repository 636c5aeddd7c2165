#ifndef BX_TECHNOLOGY_PHP_SENSORS_PHPUNIT_PHPUNITSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_PHPUNIT_PHPUNITSENSOR_H

#include "technology/php/Sensor.h"

// PHPUnit test runs: each test method in a path of its own.
// Observes no function yet: its functions join the list as the sensor is built; until then the
// registry enables it like any other and it adds no rule.
class PhpUnitSensor : public Sensor {
};

#endif
