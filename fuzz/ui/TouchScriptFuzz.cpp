// Touch-script reader on hostile text: what parses is valid, and its text form parses to the same
// script.
#include <cstdlib>
#include <string_view>

#include "platform/ui/gestures/TouchScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::ui::TouchScript;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto script = TouchScript::parse(text, &error);
    if (!script) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!script->validate().empty()) std::abort();
    auto again = TouchScript::parse(script->toText());
    if (!again || !(*again == *script)) std::abort();
    return 0;
}
