#ifndef BX_TECHNOLOGY_PHP_SENSORS_MYSQL_MYSQLBINDINGS_H
#define BX_TECHNOLOGY_PHP_SENSORS_MYSQL_MYSQLBINDINGS_H

#include "technology/php/Sensor.h"

// Prepared statements of mysqli and the values bound to them, kept per statement from prepare
// to execute. Observes no function yet: the prepare, bind, execute and close functions join the
// list as the sensor is built.
class MySqlBindings : public Sensor {
public:
    // Forgets every statement of the request (at request end).
    void clearBindings() {}
    // The longest SQL text taken from a prepare call; set by the registry from the configuration.
    void setMaxSqlLength(apr_int32_t length) { maxSqlLength = length; }
    apr_int32_t getMaxSqlLength() const { return maxSqlLength; }

    apr_int32_t maxSqlLength = 1024;
};

class MySqliBindings : public MySqlBindings {};

// Object style: $statement->bind_param(...).
class MySqliBindings_o : public MySqliBindings {};

// Procedural style: mysqli_stmt_bind_param($statement, ...).
class MySqliBindings_p : public MySqliBindings {};

#endif
