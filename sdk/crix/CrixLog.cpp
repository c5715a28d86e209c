/*
 * Writes prefix and text as one console line; level 0 at start silences the level-gated messages.
 */
#include "sdk/crix/CrixLog.h"

namespace crixsdk {

std::atomic<int> crixLogLevel{0};

namespace detail {
void emit(int, std::string_view prefix, const std::string& text) {
    std::string line(prefix);
    line += text;
    platform::Console::log(line);
}
}  // namespace detail

}  // namespace crixsdk
