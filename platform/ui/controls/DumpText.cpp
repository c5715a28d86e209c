/*
 * Formats text for view dumps: escaped name and value pairs, masked text, short numbers, and
 * removal of attributes that match a word exactly.
 */
#include "platform/ui/controls/DumpText.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/Unicode.h"

namespace platform::ui::detail {

std::string quotedAttribute(std::string_view name, std::string_view text) {
    std::string out(name);
    out += "=\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            // Escaping the backslash itself keeps a typed \n distinct from a real line break.
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

// The loop relies on decodeUTF8 moving i past each character, so a two-byte character yields one
// bullet.
std::string bullets(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        decodeUTF8(text, i);
        out += "\u2022";
    }
    return out;
}

// %g keeps six significant digits: 1234567 becomes 1.23457e+06.
std::string number(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

void eraseAttribute(std::vector<std::string>& attributes, std::string_view word) {
    attributes.erase(std::remove(attributes.begin(), attributes.end(), word), attributes.end());
}

}  // namespace platform::ui::detail
