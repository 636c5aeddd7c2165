#ifndef BX_TECHNOLOGY_PHP_SENSORS_CURL_HTTPREQUESTSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_CURL_HTTPREQUESTSENSOR_H

#include "technology/php/Sensor.h"

// Sending through the HTTP extension's HttpRequest class.
// Observes no function yet: its functions join the list as the sensor is built; until then the
// registry enables it like any other and it adds no rule.
class HttpRequestSensor : public Sensor {
};

#endif
