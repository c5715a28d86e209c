/*
 * Shortens text from the end, one code point at a time, until its encoded size fits a byte limit.
 * The input is first made valid UTF-8, which the dropping step relies on, and the size is measured
 * anew after each drop.
 */
#include "app/Libraries/Extensions/UITextField+Quendle.h"

#include "platform/console/Console.h"
#include "platform/text/Unicode.h"

namespace quendle {

namespace {

long byteCount(const std::string& text, platform::StringEncoding encoding) {
    if (encoding == platform::StringEncoding::UTF8) return static_cast<long>(text.size());
    const auto bytes = platform::dataUsingEncoding(text, encoding);
    return bytes ? static_cast<long>(bytes->size()) : 0;
}

// Drops the last code point of well-formed UTF-8.
void dropLastCharacter(std::string& text) {
    // The text must not be empty, or the subtraction wraps round; the caller's loop checks that.
    // Continuation bytes have the form 10xxxxxx, so the walk back ends at the character's first
    // byte.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    text.erase(start);
}

}  // namespace

std::string truncatedToMaxBytes(std::string_view original, size_t maxBytes, platform::StringEncoding encoding) {
    std::string text = platform::sanitizedUTF8(original);
    long count = byteCount(text, encoding);
    platform::Console::logFormat("--- %ld", count);
    while (count > static_cast<long>(maxBytes) && !text.empty()) {
        dropLastCharacter(text);
        count = byteCount(text, encoding);
        platform::Console::logFormat("--- %ld", count);
    }
    return text;
}

}  // namespace quendle
