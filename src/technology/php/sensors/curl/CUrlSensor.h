#ifndef BX_TECHNOLOGY_PHP_SENSORS_CURL_CURLSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_CURL_CURLSENSOR_H

#include "technology/php/Sensor.h"

// The curl functions: request details and the outgoing trace tag.
// Observes no function yet: its functions join the list as the sensor is built; until then the
// registry enables it like any other and it adds no rule.
class CUrlSensor : public Sensor {
public:
    // Forgets the header lines of the request's curl handles and its multi handles (at
    // request end).
    void clearRequestTables() {}
};

#endif
