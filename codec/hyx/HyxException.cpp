/*
 * Formats decode errors in a fixed 256-byte stack buffer, so text beyond 255 characters is cut
 * off.
 */
#include "codec/hyx/HyxException.h"

#include <cstdarg>
#include <cstdio>

namespace analyticskpf {

void throwDecode(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw HyxDecodeException(text);
}

}  // namespace analyticskpf
