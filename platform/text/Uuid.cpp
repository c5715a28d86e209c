/*
 * Makes random UUID texts with libuuid and checks the form of given ones by position and
 * character, without looking at version or variant bits.
 */
#include "platform/text/Uuid.h"

#include <uuid/uuid.h>

namespace platform {

std::string newUUIDString() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters and the terminating NUL that libuuid writes.
    char text[37];
    uuid_unparse_upper(id, text);
    return std::string(text, 36);
}

bool isUUIDString(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace platform
