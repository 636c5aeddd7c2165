#ifndef BX_METRICS_SYMMETRICPAIR_H
#define BX_METRICS_SYMMETRICPAIR_H

namespace util {

// Two values of one type, such as the file-system type and mount-point patterns of a disk rule.
template <typename T>
class SymmetricPair {
public:
    SymmetricPair() : first(), second() {}
    SymmetricPair(const T& a, const T& b) : first(a), second(b) {}
    virtual ~SymmetricPair() {}

    SymmetricPair(const SymmetricPair&) = default;
    SymmetricPair& operator=(const SymmetricPair&) = default;

    T first;
    T second;
};

}  // namespace util

#endif
