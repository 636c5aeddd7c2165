#ifndef BX_TECHNOLOGY_WS_CONFIG_JSAGENTFEATUREMAPATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_JSAGENTFEATUREMAPATTRIBUTE_H

#include "agent/JsAgentFeature.h"
#include "technology/ws/config/Attribute.h"
#include "util/Map.h"
#include "util/String.h"

namespace technology {
namespace ws {
namespace config {

// JavaScript agent bodies by key.
using JsAgentFeatureMap = util::Map<util::String, agent::JsAgentFeature>;

// The feature map of the user-experience settings: int32 count, then the features one after
// the other in storage order (bucket by bucket). The map key is not written; each feature's own
// key stands for it, and reading files every feature under that key.
class JsAgentFeatureMapAttribute : public Attribute<JsAgentFeatureMap> {
public:
    static constexpr size_t INITIAL_BUCKETS = 16;

    // An empty map of 16 buckets.
    JsAgentFeatureMapAttribute();

    // Every feature with its digest computed afresh.
    void serialize(agent::communication::WriteBuffer& buffer) const override;
    // Replaces the map by an empty one of 16 buckets, then reads count features. A feature
    // whose digest does not match its bodies is dropped without a message and the read goes
    // on; one whose key is already present replaces that entry. Buffer exceptions propagate
    // (the entries read before them stay).
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;

    // The feature under key, or null.
    const agent::JsAgentFeature* find(const util::String& key) const { return value.get(key); }
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
