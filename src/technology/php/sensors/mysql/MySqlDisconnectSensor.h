#ifndef BX_TECHNOLOGY_PHP_SENSORS_MYSQL_MYSQLDISCONNECTSENSOR_H
#define BX_TECHNOLOGY_PHP_SENSORS_MYSQL_MYSQLDISCONNECTSENSOR_H

#include "technology/php/Sensor.h"

// Closing of mysql and mysqli connections.
// Observes no function yet: its functions join the list as the sensor is built; until then the
// registry enables it like any other and it adds no rule.
class MySqlDisconnectSensor : public Sensor {
public:
    // The longest SQL text taken from a call; the registry sets it from the configuration of the
    // database group whenever it enables the sensor.
    void setMaxSqlLength(apr_int32_t length) { maxSqlLength = length; }
    apr_int32_t getMaxSqlLength() const { return maxSqlLength; }

    apr_int32_t maxSqlLength = 1024;
};

#endif
