// The crash SDK's log: lines on the platform console behind "CRIX <LEVEL>: ", printed when the
// process-wide `crixLogLevel` reaches the level (ERROR 1, BUG 2, WARN 3, INFO 4); "<Working>:"
// lines and the few unconditional ones print at every level.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/console/Console.h"
#include "platform/text/Format.h"

namespace crixsdk {

extern std::atomic<int> crixLogLevel;

namespace detail {
void emit(int level, std::string_view prefix, const std::string& text);
}

template <class... Args>
void crixError(std::string_view format, const Args&... args) {
    if (crixLogLevel.load(std::memory_order_relaxed) >= 1)
        detail::emit(1, "CRIX <ERROR>: ", platform::stringWithFormat(format, args...));
}
template <class... Args>
void crixBug(std::string_view format, const Args&... args) {
    if (crixLogLevel.load(std::memory_order_relaxed) >= 2)
        detail::emit(2, "CRIX <BUG>: ", platform::stringWithFormat(format, args...));
}
template <class... Args>
void crixWarn(std::string_view format, const Args&... args) {
    if (crixLogLevel.load(std::memory_order_relaxed) >= 3)
        detail::emit(3, "CRIX <WARN>: ", platform::stringWithFormat(format, args...));
}
template <class... Args>
void crixInfo(std::string_view format, const Args&... args) {
    if (crixLogLevel.load(std::memory_order_relaxed) >= 4)
        detail::emit(4, "CRIX <INFO>: ", platform::stringWithFormat(format, args...));
}
// Printed at every level ("<Working>:" lines and the facade's unconditional lines).
template <class... Args>
void crixAlways(std::string_view format, const Args&... args) {
    detail::emit(0, "", platform::stringWithFormat(format, args...));
}

}  // namespace crixsdk
