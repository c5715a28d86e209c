// The analytics SDK's log: texts that begin "ERROR:", "WARN:", "INFO:", "DEBUG:" go to the
// platform console when the process-wide level reaches 1, 3, 4 and 5.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/console/Console.h"
#include "platform/text/Format.h"

namespace fenwix {

extern std::atomic<int> fenwixLogLevel;

template <class... Args>
void fenwixLog(int level, std::string_view format, const Args&... args) {
    if (fenwixLogLevel.load(std::memory_order_relaxed) >= level)
        platform::Console::log(platform::stringWithFormat(format, args...));
}
template <class... Args>
void fenwixError(std::string_view format, const Args&... args) {
    fenwixLog(1, format, args...);
}
template <class... Args>
void fenwixWarn(std::string_view format, const Args&... args) {
    fenwixLog(3, format, args...);
}
// Printed at every level: damage to a file the SDK keeps, which must be seen even while the log
// is off.
template <class... Args>
void fenwixAlways(std::string_view format, const Args&... args) {
    platform::Console::log(platform::stringWithFormat(format, args...));
}
template <class... Args>
void fenwixInfo(std::string_view format, const Args&... args) {
    fenwixLog(4, format, args...);
}

}  // namespace fenwix
