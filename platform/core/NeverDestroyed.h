// NeverDestroyed<T>: a process-wide object that is made like any other and never destroyed.
//
// When a program returns from main, static objects are destroyed while the dispatch queues'
// workers (never stopped: they are detached) may still be running a block that uses one. A
// singleton such a block reads or replaces lives in a NeverDestroyed, so that the block finds it
// whole however late it runs. A T whose default constructor is constexpr (a shared_ptr, an
// optional, a mutex) is made before any code runs, whatever order the program's files start in.
//
//     platform::NeverDestroyed<std::shared_ptr<Store>> gStoreHeld;
//     std::shared_ptr<Store>& gStore = gStoreHeld.value;
#pragma once

#include <utility>

namespace platform {

template <class T>
class NeverDestroyed {
public:
    constexpr NeverDestroyed() : value() {}
    template <class... Args>
    explicit constexpr NeverDestroyed(Args&&... args) : value(std::forward<Args>(args)...) {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    ~NeverDestroyed() {}  // leaves `value` as it is

    union {
        T value;
    };
};

}  // namespace platform
