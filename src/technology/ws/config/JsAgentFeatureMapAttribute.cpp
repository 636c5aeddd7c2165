#include "technology/ws/config/JsAgentFeatureMapAttribute.h"

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"

namespace technology {
namespace ws {
namespace config {

JsAgentFeatureMapAttribute::JsAgentFeatureMapAttribute()
    : Attribute<JsAgentFeatureMap>(JsAgentFeatureMap(INITIAL_BUCKETS)) {}

void JsAgentFeatureMapAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const JsAgentFeatureMap::Entry& entry : value) {
        entry.second.write(buffer);
    }
}

void JsAgentFeatureMapAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    JsAgentFeatureMap fresh(INITIAL_BUCKETS);
    value.swap(fresh);
    apr_int32_t count = buffer.getInt();
    for (apr_int32_t i = 0; i < count; ++i) {
        agent::JsAgentFeature feature;
        feature.read(buffer);
        // A body that does not match its digest is never used: it is left out silently, and
        // the stream is still in step because every field was consumed.
        if (feature.verifyDigest()) {
            value.put(feature.getKey(), feature);
        }
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
