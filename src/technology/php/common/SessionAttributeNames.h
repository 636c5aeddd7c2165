#ifndef BX_TECHNOLOGY_PHP_COMMON_SESSIONATTRIBUTENAMES_H
#define BX_TECHNOLOGY_PHP_COMMON_SESSIONATTRIBUTENAMES_H

#include <set>
#include <string>

// The session variables a request captures, by name; "*" or the empty name stands for all.
// Filled from the configuration when the sensors are rebuilt; one per thread.
class SessionAttributeNames : public std::set<std::string> {};

#endif
