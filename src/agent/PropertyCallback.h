#ifndef BX_AGENT_PROPERTYCALLBACK_H
#define BX_AGENT_PROPERTYCALLBACK_H

#include "util/String.h"

namespace agent {

// Told when the collector sets an agent property of this name; the answer goes back to the
// caller of BaseAgent::callPropertyCallback.
typedef int (*PropertyCallbackFunction)(const char* name, const char* value, void* userData);

// One registration: the property name, the function (may be null) and its user data.
struct PropertyCallback {
    PropertyCallback() : function(nullptr), userData(nullptr) {}
    PropertyCallback(const util::String& propertyName, PropertyCallbackFunction fn, void* data)
        : name(propertyName), function(fn), userData(data) {}

    util::String name;
    PropertyCallbackFunction function;
    void* userData;
};

}  // namespace agent

#endif
