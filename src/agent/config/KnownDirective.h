#ifndef BX_AGENT_CONFIG_KNOWNDIRECTIVE_H
#define BX_AGENT_CONFIG_KNOWNDIRECTIVE_H

#include "util/String.h"

namespace agent {
namespace config {

// A directive name an ini file may contain, registered on the file before it is read.
struct KnownDirective {
    KnownDirective() : name(), attachToRoot(false), opensBlock(false) {}
    KnownDirective(const util::String& lowerCaseName, bool attach, bool opens)
        : name(lowerCaseName), attachToRoot(attach), opensBlock(opens) {}

    // Lower case: file keys are lower-cased before the lookup.
    util::String name;
    // Set: an entry of this name hangs below the root; clear: below the current block.
    bool attachToRoot;
    // Set: an entry of this name becomes the current block for the rest of the file.
    bool opensBlock;
};

}  // namespace config
}  // namespace agent

#endif
