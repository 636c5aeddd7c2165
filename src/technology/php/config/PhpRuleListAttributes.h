#ifndef BX_TECHNOLOGY_PHP_CONFIG_PHPRULELISTATTRIBUTES_H
#define BX_TECHNOLOGY_PHP_CONFIG_PHPRULELISTATTRIBUTES_H

#include "technology/php/config/InternalFunction.h"
#include "technology/php/config/PhpStringEater.h"
#include "technology/ws/config/Attribute.h"
#include "util/ArrayList.h"

namespace technology {
namespace php {
namespace config {

// The four lists of instrumentation rules. Wire form: int32 entry count, then per entry the
// record's own conditions (file, then class, each a text and an int32 matcher) followed by the
// function fields: name, int32 matcher, one byte capture-return-value, int32 position count and
// the int32 positions, label. Texts are written in the UTF-8 form.
//
// deserialize reads texts in that form; deserializePlain reads every text as an int16 length and
// its bytes instead (nothing writes that form; it is kept for readers of older streams). Both
// empty the list first, so a second read replaces the first. Counts below 1 read as none; a
// count the remaining bytes cannot hold raises the buffer's underflow exception before
// anything is sized by it. A failure leaves the entries appended before it.

class PhpInternalFunctionsAttribute
    : public ws::config::Attribute<util::ArrayList<InternalFunction> >,
      public PhpStringEater {
public:
    PhpInternalFunctionsAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
    virtual void deserializePlain(agent::communication::AbstractByteBuffer& buffer);
    virtual void readEntries(agent::communication::AbstractByteBuffer& buffer, bool plain);
};

class PhpInternalMethodsAttribute
    : public ws::config::Attribute<util::ArrayList<InternalMethod> >,
      public PhpStringEater {
public:
    PhpInternalMethodsAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
    virtual void deserializePlain(agent::communication::AbstractByteBuffer& buffer);
    virtual void readEntries(agent::communication::AbstractByteBuffer& buffer, bool plain);
};

class PhpUserFunctionsAttribute
    : public ws::config::Attribute<util::ArrayList<UserFunction> >,
      public PhpStringEater {
public:
    PhpUserFunctionsAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
    virtual void deserializePlain(agent::communication::AbstractByteBuffer& buffer);
    virtual void readEntries(agent::communication::AbstractByteBuffer& buffer, bool plain);
};

class PhpUserMethodsAttribute
    : public ws::config::Attribute<util::ArrayList<UserMethod> >,
      public PhpStringEater {
public:
    PhpUserMethodsAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
    virtual void deserializePlain(agent::communication::AbstractByteBuffer& buffer);
    virtual void readEntries(agent::communication::AbstractByteBuffer& buffer, bool plain);
};

}  // namespace config
}  // namespace php
}  // namespace technology

#endif
