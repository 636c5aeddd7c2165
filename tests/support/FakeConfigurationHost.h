#ifndef BX_TESTS_SUPPORT_FAKECONFIGURATIONHOST_H
#define BX_TESTS_SUPPORT_FAKECONFIGURATIONHOST_H

#include <apr_atomic.h>

#include <cstring>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/IWebserverConfigurationHost.h"
#include "technology/ws/config/SharedCounters.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/config/WebserverConfigurationAttribute.h"
#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Bin.h"
#include "util/Mutex.h"

namespace bxtest {

// A configuration host for tests, shaped like the shared-memory host: a collection whose only
// child is the configuration attribute, so the data it reads begin with int32 1. The "segment"
// is a header-sized block the test hands in (a mapped file, or plain memory); without one the
// counters behave as with no segment mapped.
class FakeConfigurationHost : public technology::ws::config::AttributeCollection,
                              public technology::ws::config::IWebserverConfigurationHost {
public:
    // Header cells, byte offsets from the start of the segment.
    static const size_t APPLICATION_INDEX = 4056;
    static const size_t INJECTION_COUNTERS = 4060;
    static const size_t SHARED_SEQUENCE = 8060;
    static const size_t CHANGE_COUNTER = 12088;
    static const size_t RESET_MINUTES = 12092;
    static const size_t CRASH_COUNTERS = 16092;
    static const size_t TAG_ID_COUNTER = 20092;
    static const size_t SERIAL_NUMBER_COUNTER = 20096;
    static const size_t EXTRA_COUNTER = 20100;
    // `cell` adds these offsets to the segment start without any check, so a segment must hold at
    // least HEADER_BYTES; for example, the last 4-byte cell at 20100 ends at 20104.
    static const size_t HEADER_BYTES = 20104;

    // `mutex_` is built from `pool_`, so `pool_` must be declared before it, and it is.
    explicit FakeConfigurationHost(util::Log* log, unsigned char* segment = nullptr)
        : attribute(log), updatedCalls(0), updatedResult(0), segment_(segment),
          pool_(static_cast<apr_pool_t*>(nullptr), util::String("FakeConfigurationHost")),
          mutex_(pool_.getPool()) {
        attribute.setHost(this);
        // The attribute is a member, so the collection's pointer to it stays valid for the host's
        // whole life.
        add(&attribute);
    }

    apr_uint32_t* cell(size_t offset) const {
        // Gives null for every offset when there is no segment, so `fixup` receives null cells in
        // that case.
        return segment_ == nullptr ? nullptr : reinterpret_cast<apr_uint32_t*>(segment_ + offset);
    }

    // Reads the data area under the lock, applies and binds the new root, as the real host does.
    void read(const std::vector<unsigned char>& data) {
        util::Bin bin(data.data(), static_cast<unsigned>(data.size()));
        agent::communication::ByteBuffer buffer(bin);
        // The lock covers deserialize, apply and bind, so `getConfiguration` never sees a root
        // that is only half set up.
        util::AutoLock<util::Mutex> guard(&mutex_);
        deserialize(buffer);
        // When deserializing left no root, `apply` is skipped and `bind` also returns early.
        if (technology::ws::config::WebserverConfiguration* root = attribute.getCurrentForUpdate()) {
            root->apply();
        }
        bind();
    }

    void bind() {
        technology::ws::config::WebserverConfiguration* root = attribute.getCurrentForUpdate();
        if (root == nullptr) {
            return;
        }
        if (segment_ != nullptr) {
            // The application index is reset to 0 before `fixup` rebinds the cells. A direct call
            // to `bind` takes no lock, unlike the call made from `read`.
            apr_atomic_set32(cell(APPLICATION_INDEX), 0);
        }
        root->fixup(cell(TAG_ID_COUNTER), cell(APPLICATION_INDEX), cell(INJECTION_COUNTERS),
                        cell(SERIAL_NUMBER_COUNTER), cell(RESET_MINUTES), cell(CRASH_COUNTERS), cell(EXTRA_COUNTER),
                        technology::ws::config::WebserverConfiguration::SHARED_ARRAY_LENGTH);
    }

    technology::ws::config::SnapshotRef getConfiguration() {
        util::AutoLock<util::Mutex> guard(&mutex_);
        return attribute.getSnapshot();
    }

    // IWebserverConfigurationHost
    technology::ws::WebserverDirectives getDirectives() override { return directives; }
    apr_int32_t updated() override {
        ++updatedCalls;
        // The buffer is 1<<22 = 4194304 bytes; only the first position() bytes are copied into
        // `written`.
        agent::communication::ByteBuffer buffer(1u << 22);
        serialize(buffer);
        written.assign(buffer.array(), buffer.array() + buffer.position());
        return updatedResult;
    }
    util::Mutex& getConfigurationLock() override { return mutex_; }
    apr_uint32_t nextSharedSequence() override {
        // Without a segment the sequence is always 0xffffffff; with one, it advances the shared
        // cell and wraps around.
        return segment_ == nullptr ? 0xffffffffu
                                   : technology::ws::config::sharedcounters::nextWrapping(cell(SHARED_SEQUENCE));
    }
    void trigger() override {
        // Without a segment, `trigger` does nothing and `getChangeCounter` reads 0.
        if (segment_ != nullptr) {
            technology::ws::config::sharedcounters::raiseChangeCounter(cell(CHANGE_COUNTER));
        }
    }
    apr_int32_t getChangeCounter() override {
        return segment_ == nullptr ? 0 : static_cast<apr_int32_t>(apr_atomic_read32(cell(CHANGE_COUNTER)));
    }

    technology::ws::config::WebserverConfigurationAttribute attribute;
    technology::ws::WebserverDirectives directives;
    // Counts `updated` calls; `updatedResult` is the value each of those calls returns.
    int updatedCalls;
    apr_int32_t updatedResult;
    std::vector<unsigned char> written;

private:
    unsigned char* segment_;
    util::AprPool pool_;
    util::Mutex mutex_;
};

}  // namespace bxtest

#endif
