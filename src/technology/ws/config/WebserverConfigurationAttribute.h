#ifndef BX_TECHNOLOGY_WS_CONFIG_WEBSERVERCONFIGURATIONATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_WEBSERVERCONFIGURATIONATTRIBUTE_H

#include "technology/ws/config/AttributeBase.h"
#include "technology/ws/config/SnapshotRef.h"

namespace util {
class Log;
}  // namespace util

namespace technology {
namespace ws {
namespace config {

class IWebserverConfigurationHost;
class WebserverConfiguration;

// The host's only child: holds the current configuration root and hands it out as counted
// snapshots. Its encoding is the root's. Each read builds a new root; a read that fails leaves
// the current root as it was; a root that is replaced lives on while snapshots of it are held.
//
// Replacing the current root and taking a snapshot are plain pointer operations: the host runs
// them under its configuration lock.
class WebserverConfigurationAttribute : public AttributeBase {
public:
    // log may be null and is not owned. Holds no configuration until the first read.
    explicit WebserverConfigurationAttribute(util::Log* log);
    WebserverConfigurationAttribute(const WebserverConfigurationAttribute&) = delete;
    WebserverConfigurationAttribute& operator=(const WebserverConfigurationAttribute&) = delete;
    ~WebserverConfigurationAttribute() override;

    // The current root's encoding; a default root's while none is held.
    void serialize(agent::communication::WriteBuffer& buffer) const override;
    // Decodes a new root that continues the current root's clock; it becomes current only when
    // the whole read succeeded. Nothing is applied to the process: the host applies the new
    // root. Exceptions of the read propagate.
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
    // Back to holding no configuration; the old root goes with its last snapshot.
    virtual void resetSnapshot();

    // The host every root built here receives.
    void setHost(IWebserverConfigurationHost* host) noexcept { host_ = host; }
    IWebserverConfigurationHost* getHost() const noexcept { return host_; }

    // One more reference to the current root (which may hold no configuration).
    SnapshotRef getSnapshot() const noexcept { return SnapshotRef::share(current_); }
    // The current root for the host alone, which applies, binds and deactivates it under its
    // configuration lock; null while none is held. Readers take snapshots.
    WebserverConfiguration* getCurrentForUpdate() const noexcept { return current_->getConfiguration(); }
    // Makes configuration (owned from now on; may be null) current without reading one: the
    // host's default root when the segment is of another version.
    void install(WebserverConfiguration* configuration);

private:
    void replaceCurrent(SnapshotCell* cell) noexcept;

    util::Log* log_;
    IWebserverConfigurationHost* host_;
    SnapshotCell* current_;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
