#ifndef BX_UTIL_FACTORY_H
#define BX_UTIL_FACTORY_H

namespace util {

// Makes the objects a Pool hands out when it has none to reuse. The pool deletes the objects
// it trims or still holds at its end with delete, so create makes them with new. destroy is
// the pool's clean-up hook, called once when the pool ends: a factory the pool owns deletes
// itself there, one owned elsewhere does nothing.
template <typename T>
class Factory {
public:
    virtual T* create() = 0;
    virtual void destroy() = 0;
    virtual ~Factory() = default;
};

// Default-constructed objects; owned by whoever made it, so destroy does nothing.
template <typename T>
class DefaultFactory : public Factory<T> {
public:
    T* create() override { return new T(); }
    void destroy() override {}
};

}  // namespace util

#endif
