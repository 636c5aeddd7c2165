#ifndef BX_TECHNOLOGY_WS_CONFIG_SNAPSHOTREF_H
#define BX_TECHNOLOGY_WS_CONFIG_SNAPSHOTREF_H

#include <apr.h>

#include <atomic>

namespace technology {
namespace ws {
namespace config {

class WebserverConfiguration;

// One read configuration and the number of references to it. The configuration may be null
// (before the first read). The count changes only atomically; the release that takes it to 0
// deletes the configuration and the cell, on whichever thread that happens.
class SnapshotCell {
public:
    // A cell holding one reference, owning configuration (which may be null).
    static SnapshotCell* create(WebserverConfiguration* configuration);

    void retain() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    // The last release deletes the configuration and this cell.
    void release() noexcept;

    WebserverConfiguration* getConfiguration() const noexcept { return configuration_; }
    apr_uint32_t getCount() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
    explicit SnapshotCell(WebserverConfiguration* configuration) noexcept
        : count_(1), configuration_(configuration) {}
    ~SnapshotCell() = default;
    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    std::atomic<apr_uint32_t> count_;
    WebserverConfiguration* const configuration_;
};

// A counted reference to a read configuration: while it is held, the configuration stays as
// it was read, however many newer revisions become current meanwhile. Taking one costs one
// atomic increment, dropping it one atomic decrement; moving it costs nothing.
class SnapshotRef {
public:
    SnapshotRef() noexcept : cell_(nullptr) {}
    // One more reference to cell (none for null).
    static SnapshotRef share(SnapshotCell* cell) noexcept {
        if (cell != nullptr) {
            cell->retain();
        }
        return SnapshotRef(cell);
    }
    // Takes over a reference the caller already holds.
    static SnapshotRef adopt(SnapshotCell* cell) noexcept { return SnapshotRef(cell); }

    SnapshotRef(const SnapshotRef& other) noexcept : cell_(other.cell_) {
        if (cell_ != nullptr) {
            cell_->retain();
        }
    }
    SnapshotRef(SnapshotRef&& other) noexcept : cell_(other.cell_) { other.cell_ = nullptr; }
    SnapshotRef& operator=(const SnapshotRef& other) noexcept {
        if (cell_ != other.cell_) {
            SnapshotRef copy(other);
            swap(copy);
        }
        return *this;
    }
    SnapshotRef& operator=(SnapshotRef&& other) noexcept {
        if (this != &other) {
            release();
            cell_ = other.cell_;
            other.cell_ = nullptr;
        }
        return *this;
    }
    ~SnapshotRef() { release(); }

    // Drops the reference now; the snapshot is empty afterwards.
    void release() noexcept {
        SnapshotCell* cell = cell_;
        cell_ = nullptr;
        if (cell != nullptr) {
            cell->release();
        }
    }
    void swap(SnapshotRef& other) noexcept {
        SnapshotCell* cell = cell_;
        cell_ = other.cell_;
        other.cell_ = cell;
    }

    // The configuration, read-only: a snapshot is shared by every thread that holds one. Null
    // when the snapshot holds none.
    const WebserverConfiguration* get() const noexcept {
        return cell_ != nullptr ? cell_->getConfiguration() : nullptr;
    }
    const WebserverConfiguration* operator->() const noexcept { return get(); }
    const WebserverConfiguration& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    SnapshotCell* getCell() const noexcept { return cell_; }

private:
    explicit SnapshotRef(SnapshotCell* cell) noexcept : cell_(cell) {}

    SnapshotCell* cell_;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
