#ifndef BX_TECHNOLOGY_PHP_CONFIG_PHPLOGGERATTRIBUTE_H
#define BX_TECHNOLOGY_PHP_CONFIG_PHPLOGGERATTRIBUTE_H

#include "technology/php/config/PhpLogger.h"
#include "technology/ws/config/Attribute.h"
#include "util/ArrayList.h"

namespace technology {
namespace php {
namespace config {

// The captured log levels per logging framework. Wire form: int32 entry count, then per entry
// the int32 id, the int32 level count and the int32 levels. Reading empties the list first;
// counts below 1 read as none; a count the remaining bytes cannot hold raises the buffer's
// underflow exception before anything is sized by it.
class PhpLoggerAttribute : public ws::config::Attribute<util::ArrayList<PhpLogger> > {
public:
    PhpLoggerAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;

    // Whether level is captured for the logger id. Only the first entry with that id decides;
    // later entries with the same id are never consulted. No entry: false.
    virtual bool findLogger(int id, int level) const;
};

}  // namespace config
}  // namespace php
}  // namespace technology

#endif
