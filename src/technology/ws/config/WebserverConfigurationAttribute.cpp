/*
 * Keeps the current configuration root inside a counted snapshot cell and swaps whole cells when a
 * root is read or installed. deserialize builds a fresh root, carries the previous root's clock
 * state into it, decodes, and installs it only after the decode returned. Swapping releases the
 * old cell only after current_ points at the new one, so a replaced root lives on as long as
 * snapshots hold its cell.
 */
#include "technology/ws/config/WebserverConfigurationAttribute.h"

#include <memory>

#include "technology/ws/config/WebserverConfiguration.h"

namespace technology {
namespace ws {
namespace config {

WebserverConfigurationAttribute::WebserverConfigurationAttribute(util::Log* log)
    : log_(log), host_(nullptr), current_(SnapshotCell::create(nullptr)) {}

WebserverConfigurationAttribute::~WebserverConfigurationAttribute() { current_->release(); }

void WebserverConfigurationAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    const WebserverConfiguration* configuration = current_->getConfiguration();
    if (configuration != nullptr) {
        configuration->serialize(buffer);
        return;
    }
    // Nothing read yet: the defaults keep the stream well-formed for any reader.
    WebserverConfiguration defaults(log_, host_);
    defaults.serialize(buffer);
}

void WebserverConfigurationAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    // Held by unique_ptr so that if the decode throws, the half-read root is deleted and current_
    // is left untouched.
    std::unique_ptr<WebserverConfiguration> fresh(new WebserverConfiguration(log_, host_));
    const WebserverConfiguration* previous = current_->getConfiguration();
    if (previous != nullptr) {
        // A revision that keeps the clock settings neither selects nor calibrates again.
        fresh->getTimeProvider().copyStateFrom(previous->getTimeProvider());
    }
    fresh->deserialize(buffer);
    install(fresh.release());
}

void WebserverConfigurationAttribute::resetSnapshot() { replaceCurrent(SnapshotCell::create(nullptr)); }

void WebserverConfigurationAttribute::install(WebserverConfiguration* configuration) {
    // Should SnapshotCell::create throw, owned still deletes the root; ownership passes to the
    // cell only once create has returned.
    std::unique_ptr<WebserverConfiguration> owned(configuration);
    SnapshotCell* cell = SnapshotCell::create(owned.get());
    owned.release();
    replaceCurrent(cell);
}

void WebserverConfigurationAttribute::replaceCurrent(SnapshotCell* cell) noexcept {
    SnapshotCell* old = current_;
    current_ = cell;
    // The old cell is released after the switch, so snapshots already taken keep their root alive.
    old->release();
}

}  // namespace config
}  // namespace ws
}  // namespace technology
