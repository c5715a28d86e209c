/*
 * Builds the text pieces of a view's dump line: quoted strings, masked text, short numbers and an
 * attribute list that can be trimmed afterwards.
 */
#include "platform/ui/DumpText.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/LogText.h"
#include "platform/core/UTF8.h"

namespace platform::ui::detail {

std::string quotedText(std::string_view text) {
    std::string readable;
    readable.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': readable += "\\\""; break;
            case '\\': readable += "\\\\"; break;
            case '\n': readable += "\\n"; break;
            case '\r': readable += "\\r"; break;
            case '\t': readable += "\\t"; break;
            default: readable += c;
        }
    }
    // The switch runs first, so line breaks and tabs reach escapedForLog already spelled as two
    // plain characters. The outer quotes go on last and stay unescaped.
    return '"' + escapedForLog(readable) + '"';
}

std::string quotedAttribute(std::string_view name, std::string_view text) {
    return std::string(name) + "=" + quotedText(text);
}

std::string bullets(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // decodeUTF8 moves `i` past one character; without that step the loop would not end.
        decodeUTF8(text, i);
        out += "\u2022";
    }
    return out;
}

std::string number(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

void eraseAttribute(std::vector<std::string>& attributes, std::string_view word) {
    // Drops each entry equal to the whole word; a mere prefix does not match.
    attributes.erase(std::remove(attributes.begin(), attributes.end(), word), attributes.end());
}

}  // namespace platform::ui::detail
