#ifndef BX_UTIL_SORTEDLINKEDLIST_H
#define BX_UTIL_SORTEDLINKEDLIST_H

#include <cstdint>

#include "util/String.h"
#include "util/TypedLinkedList.h"

namespace util {

// A TypedLinkedList kept in the order of Less (a type whose instances compare two elements,
// like std::less). Equal elements keep their order of insertion.
template <typename T, typename Less>
class SortedLinkedList : public TypedLinkedList<T> {
public:
    using Node = typename TypedLinkedList<T>::Node;

    SortedLinkedList() = default;
    SortedLinkedList(const SortedLinkedList&) = default;
    SortedLinkedList& operator=(const SortedLinkedList&) = default;
    ~SortedLinkedList() override = default;

    // Goes before the first element that is greater than the new one, so a new element lands
    // after the equal ones already there.
    void add(const T& element) override {
        Less less;
        Node* position = this->getHead()->next;
        while (position != this->getTail() && !less(element, position->element)) {
            position = position->next;
        }
        this->linkBefore(position, element);
    }
};

// One entry of a directory listing that the log ageing sorts by time.
struct MyFinfo {
    MyFinfo() : name(), size(0), mtime(0) {}
    MyFinfo(const String& fileName, int64_t fileSize, int64_t modificationTime)
        : name(fileName), size(fileSize), mtime(modificationTime) {}

    String name;    // bare file name within its directory
    int64_t size;   // bytes; 0 when the listing did not give it
    int64_t mtime;  // modification time, microseconds since the epoch (apr_time_t)
};

// Oldest first: a is less than b when it was modified earlier.
struct age_less {
    bool operator()(const MyFinfo& a, const MyFinfo& b) const { return a.mtime < b.mtime; }
};

}  // namespace util

#endif
