#ifndef BX_TECHNOLOGY_PHP_SENSORS_SOAP_SOAPCLIENTSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_SOAP_SOAPCLIENTSENSOR_H

#include "technology/php/Sensor.h"

// Calls of SoapClient.
// Observes no function yet: its functions join the list as the sensor is built; until then the
// registry enables it like any other and it adds no rule.
class SoapClientSensor : public Sensor {
};

#endif
