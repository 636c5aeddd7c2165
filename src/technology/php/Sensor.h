#ifndef BX_TECHNOLOGY_PHP_SENSOR_H
#define BX_TECHNOLOGY_PHP_SENSOR_H

#include <apr.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "technology/php/Functors.h"

// One observed PHP function and how it is matched and captured. Matchers: 1 exact, 2 starts
// with, 3 ends with, 4 any. Built-in sensors match all three names exactly and leave the names
// they do not restrict empty.
struct SensoredFunction {
    std::string functionName;
    apr_int32_t functionMatcher = 1;
    std::string className;  // empty for a plain function
    apr_int32_t classMatcher = 1;
    std::string fileName;  // defining file (a suffix for user code); empty: not restricted
    apr_int32_t fileMatcher = 1;
    bool captureAllArguments = false;
    std::set<int> argumentIndexes;  // 0-based positions
    bool captureReturnValue = false;
    bool report = true;  // internal functions: the call writes method entry and exit records
    apr_int32_t maskedArgument = -1;  // position captured as "*****"; -1 none

    SensoredFunction() = default;
    // A plain function or, with a class name, a method; everything else as above.
    SensoredFunction(const char* function, const char* className = "", bool report = true)
        : functionName(function), className(className), report(report) {}
};

// One built-in capability of the agent: the functions it observes, in the order of its table,
// each with its callbacks. A derived sensor fills the list in its constructor and deletes the
// functors it made in its destructor. Sensors belong to one thread's registry.
class Sensor {
public:
    typedef std::vector<std::pair<SensoredFunction, Functors>> FunctionList;

    Sensor() = default;
    virtual ~Sensor() = default;
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    // Told when the registry enables the sensor (once per registration) and when a rebuild
    // disables it again; nothing in the base.
    virtual void activate() {}
    virtual void deactivate() {}
    virtual FunctionList& getSensoredFunctions() { return functions_; }

protected:
    void addFunction(const SensoredFunction& function, const Functors& functors) {
        functions_.emplace_back(function, functors);
    }

private:
    FunctionList functions_;
};

#endif
