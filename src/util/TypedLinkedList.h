#ifndef BX_UTIL_TYPEDLINKEDLIST_H
#define BX_UTIL_TYPEDLINKEDLIST_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "util/Exceptions.h"

namespace util {

// Doubly linked list with a head and a tail sentinel. Elements are held by value in nodes; the
// sentinels hold default-constructed elements that are never part of the list, so T must be
// default-constructible. The destructor is virtual and copying is deep, so arrays of lists (the
// buckets of a Map) copy and destroy their lists through the list's own operations.
// Owners serialise access.
template <typename T>
class TypedLinkedList {
public:
    class Node {
    public:
        Node() : next(nullptr), previous(nullptr), element() {}
        explicit Node(const T& value) : next(nullptr), previous(nullptr), element(value) {}
        virtual ~Node() {}

        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        Node* next;
        Node* previous;
        T element;
    };

    template <typename Ref, typename Ptr>
    class BasicIterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = Ptr;
        using reference = Ref;

        BasicIterator() : node_(nullptr) {}
        explicit BasicIterator(Node* node) : node_(node) {}
        // A mutable iterator converts to a constant one.
        template <typename R2, typename P2>
        BasicIterator(const BasicIterator<R2, P2>& other) : node_(other.node()) {}

        Ref operator*() const { return node_->element; }
        Ptr operator->() const { return &node_->element; }
        BasicIterator& operator++() {
            node_ = node_->next;
            return *this;
        }
        BasicIterator operator++(int) {
            BasicIterator before(*this);
            node_ = node_->next;
            return before;
        }
        BasicIterator& operator--() {
            node_ = node_->previous;
            return *this;
        }
        BasicIterator operator--(int) {
            BasicIterator before(*this);
            node_ = node_->previous;
            return before;
        }
        template <typename R2, typename P2>
        bool operator==(const BasicIterator<R2, P2>& other) const {
            return node_ == other.node();
        }
        template <typename R2, typename P2>
        bool operator!=(const BasicIterator<R2, P2>& other) const {
            return node_ != other.node();
        }

        Node* node() const { return node_; }

    private:
        Node* node_;
    };

    using iterator = BasicIterator<T&, T*>;
    using const_iterator = BasicIterator<const T&, const T*>;

    TypedLinkedList() : count_(0), head_(nullptr), tail_(nullptr) { makeSentinels(); }

    TypedLinkedList(const TypedLinkedList& other) : count_(0), head_(nullptr), tail_(nullptr) {
        makeSentinels();
        try {
            // The source is already in its order (also for sorted lists): append in turn.
            for (Node* n = other.head_->next; n != other.tail_; n = n->next) {
                linkBefore(tail_, n->element);
            }
        } catch (...) {
            destroyAll();
            throw;
        }
    }

    TypedLinkedList& operator=(const TypedLinkedList& other) {
        if (this != &other) {
            TypedLinkedList copy(other);
            swap(copy);
        }
        return *this;
    }

    virtual ~TypedLinkedList() { destroyAll(); }

    // Appends a copy of the element just before the tail sentinel.
    virtual void add(const T& element) { linkBefore(tail_, element); }

    size_t size() const { return count_; }
    bool isEmpty() const { return count_ == 0; }

    iterator begin() { return iterator(head_->next); }
    iterator end() { return iterator(tail_); }
    const_iterator begin() const { return const_iterator(head_->next); }
    const_iterator end() const { return const_iterator(tail_); }

    // Node-level walking: from getHead()->next until getTail().
    Node* getHead() const { return head_; }
    Node* getTail() const { return tail_; }

    T& getFirst() {
        checkNotEmpty();
        return head_->next->element;
    }
    const T& getFirst() const {
        checkNotEmpty();
        return head_->next->element;
    }
    T& getLast() {
        checkNotEmpty();
        return tail_->previous->element;
    }
    const T& getLast() const {
        checkNotEmpty();
        return tail_->previous->element;
    }

    // Removes the last element and returns it.
    T takeLast() {
        checkNotEmpty();
        T element(tail_->previous->element);
        unlinkAndDelete(tail_->previous);
        return element;
    }

    void removeLast() {
        checkNotEmpty();
        unlinkAndDelete(tail_->previous);
    }

    void removeFirst() {
        checkNotEmpty();
        unlinkAndDelete(head_->next);
    }

    // Unlinks and deletes an element node of this list; returns the node that followed it.
    Node* removeNode(Node* node) {
        if (node == nullptr || node == head_ || node == tail_) {
            throw OutOfRangeException("Out of range");
        }
        Node* following = node->next;
        unlinkAndDelete(node);
        return following;
    }

    // Removes the element the iterator points at; returns an iterator to the next one.
    iterator erase(iterator position) { return iterator(removeNode(position.node())); }

    // Removes the first element equal (==) to value; false when there is none.
    bool remove(const T& value) {
        Node* node = find(value);
        if (node == nullptr) {
            return false;
        }
        unlinkAndDelete(node);
        return true;
    }

    bool contains(const T& value) const { return find(value) != nullptr; }

    void clear() {
        Node* n = head_->next;
        while (n != tail_) {
            Node* following = n->next;
            delete n;
            n = following;
        }
        head_->next = tail_;
        tail_->previous = head_;
        count_ = 0;
    }

    void swap(TypedLinkedList& other) noexcept {
        std::swap(count_, other.count_);
        std::swap(head_, other.head_);
        std::swap(tail_, other.tail_);
    }

protected:
    // Links a new node holding a copy of the element in just before position.
    void linkBefore(Node* position, const T& element) {
        Node* node = new Node(element);
        node->next = position;
        node->previous = position->previous;
        position->previous->next = node;
        position->previous = node;
        ++count_;
    }

private:
    void makeSentinels() {
        head_ = new Node();
        try {
            tail_ = new Node();
        } catch (...) {
            delete head_;
            head_ = nullptr;
            throw;
        }
        head_->next = tail_;
        tail_->previous = head_;
    }

    void destroyAll() {
        clear();
        delete head_;
        delete tail_;
        head_ = nullptr;
        tail_ = nullptr;
    }

    // The first element node equal (==) to value, or null.
    Node* find(const T& value) const {
        for (Node* n = head_->next; n != tail_; n = n->next) {
            if (n->element == value) {
                return n;
            }
        }
        return nullptr;
    }

    void unlinkAndDelete(Node* node) {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        --count_;
        delete node;
    }

    void checkNotEmpty() const {
        if (count_ == 0) {
            throw OutOfRangeException("Out of range");
        }
    }

    uint32_t count_;
    Node* head_;
    Node* tail_;
};

}  // namespace util

#endif
