/*
 * Picks the reader for one text: the plain int16-length form through getString, otherwise the
 * UTF-8 form through getUTF8, both filling out.
 */
#include "technology/php/config/PhpStringEater.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace technology {
namespace php {
namespace config {

util::String& PhpStringEater::readText(agent::communication::AbstractByteBuffer& buffer,
                                       util::String& out, bool plain) {
    return plain ? buffer.getString(out) : buffer.getUTF8(out);
}

}  // namespace config
}  // namespace php
}  // namespace technology
