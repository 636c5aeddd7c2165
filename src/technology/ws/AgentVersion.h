#ifndef BX_TECHNOLOGY_WS_AGENTVERSION_H
#define BX_TECHNOLOGY_WS_AGENTVERSION_H

#include <cstdint>

#include "util/String.h"

namespace technology {
namespace ws {

// The version stamp of the shared-memory layout: shown in the start-up banner and compared
// with the stamp the writer left in the segment header before the configuration is read.
class AgentVersion {
public:
    // This build's own stamp, 7.0.0.368.
    AgentVersion();
    AgentVersion(int32_t major, int32_t minor, int32_t revision, int32_t build);

    bool equals(const AgentVersion& other) const;
    // "major.minor.revision.build"
    util::String toString() const;

    int32_t getMajor() const { return major_; }
    int32_t getMinor() const { return minor_; }
    int32_t getRevision() const { return revision_; }
    int32_t getBuild() const { return build_; }

private:
    int32_t major_;
    int32_t minor_;
    int32_t revision_;
    int32_t build_;
};

}  // namespace ws
}  // namespace technology

#endif
