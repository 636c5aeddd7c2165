#ifndef BX_METRICS_PROCESSPATTERNSET_H
#define BX_METRICS_PROCESSPATTERNSET_H

#include <cstddef>

#include "util/Map.h"
#include "util/String.h"

namespace util {

// The hashed set of process patterns (ProcessMetrics::PatternSet): the bucket layout of
// util::Map, 16 buckets when new, doubled before an insertion once the count has reached three
// quarters of the buckets (the check comes before the look-up). Members are unique under
// String equality; adding an equal text replaces the member's text. Iteration runs bucket by
// bucket, each bucket in insertion order. Copies are deep.
class ProcessPatternSet {
public:
    class const_iterator {
    public:
        explicit const_iterator(Map<String, bool>::const_iterator at) : at_(at) {}
        const String& operator*() const { return at_->first; }
        const String* operator->() const { return &at_->first; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        Map<String, bool>::const_iterator at_;
    };

    ProcessPatternSet() : members_(16) {}

    void add(const String& pattern) { members_.put(pattern, true); }
    bool contains(const String& pattern) const { return members_.containsKey(pattern); }
    size_t size() const { return members_.size(); }
    bool isEmpty() const { return members_.isEmpty(); }
    size_t getBucketCount() const { return members_.getBucketCount(); }
    // A fresh set of 16 buckets.
    void clear() { Map<String, bool>(16).swap(members_); }

    const_iterator begin() const { return const_iterator(members_.begin()); }
    const_iterator end() const { return const_iterator(members_.end()); }

    // "[ " + members joined by ", " + " ]"; the empty set gives "[  ]".
    String toString() const;

private:
    Map<String, bool> members_;
};

}  // namespace util

#endif
