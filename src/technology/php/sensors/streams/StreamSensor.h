#ifndef BX_TECHNOLOGY_PHP_SENSORS_STREAMS_STREAMSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_STREAMS_STREAMSENSOR_H

#include "technology/php/Sensor.h"

// Remote files opened through the stream functions.
// Observes no function yet: its functions join the list as the sensor is built; until then the
// registry enables it like any other and it adds no rule.
class StreamSensor : public Sensor {
};

#endif
