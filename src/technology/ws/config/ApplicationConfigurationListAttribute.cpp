/*
 * Reads and writes the list of owned applications. On the wire each application is its int32 kind
 * followed by its collection encoding. Reading rebuilds every application from scratch and hands
 * each one to add, so the list takes ownership.
 */
#include "technology/ws/config/ApplicationConfigurationListAttribute.h"

#include <memory>

#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

namespace {

// The kind and the application's child count.
const apr_uint32_t APPLICATION_MIN_BYTES = 8;

}  // namespace

ApplicationConfigurationListAttribute::~ApplicationConfigurationListAttribute() {
    ApplicationConfigurationListAttribute::clear();
}

void ApplicationConfigurationListAttribute::clear() {
    for (ApplicationConfiguration* application : value) {
        delete application;
    }
    value.clear();
}

void ApplicationConfigurationListAttribute::add(ApplicationConfiguration* application) {
    // The pointer sits in a unique_ptr during the append, so the application is deleted if
    // value.add throws. Releasing it only after the append succeeds hands ownership to the list.
    std::unique_ptr<ApplicationConfiguration> owned(application);
    value.add(owned.get());
    owned.release();
}

void ApplicationConfigurationListAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const ApplicationConfiguration* application : value) {
        buffer.putInt(application->kind);
        application->serialize(buffer);
    }
}

void ApplicationConfigurationListAttribute::deserialize(AbstractByteBuffer& buffer) {
    clear();
    // Each application needs at least 8 bytes (kind and child count). A count from shared memory
    // that cannot fit therefore raises before any application is constructed.
    const apr_uint32_t count = wire::readListCount(buffer, APPLICATION_MIN_BYTES);
    for (apr_uint32_t i = 0; i < count; ++i) {
        const apr_int32_t kind = buffer.getInt();
        std::unique_ptr<ApplicationConfiguration> application(
            new ApplicationConfiguration(kind == 1 || kind == 2 ? kind : 0));
        // If this read throws, the unique_ptr deletes the half-read application, while the ones
        // appended earlier stay in the list.
        application->deserialize(buffer);
        add(application.release());
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
