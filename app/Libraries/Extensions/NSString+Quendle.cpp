#include "app/Libraries/Extensions/NSString+Quendle.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/core/UTF8.h"
#include "platform/graphics/Text.h"

namespace quendle {

namespace {

constexpr std::string_view kFirstStrongIsolate = "\u2068", kPopDirectionalIsolate = "\u2069";

bool opensIsolate(char32_t c) { return c >= 0x2066 && c <= 0x2068; }

// Byte offsets of the text's grapheme boundaries, from 0 to its size.
std::vector<size_t> graphemeBoundaries(std::string_view text) {
    std::vector<size_t> out{0};
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                              &ubrk_close);
    if (U_SUCCESS(status)) ubrk_setUText(it.get(), utext, &status);
    if (U_SUCCESS(status)) {
        for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get()))
            out.push_back(static_cast<size_t>(b));
    }
    utext_close(utext);
    if (out.back() != text.size()) out = {0, text.size()};  // no break rules: one piece
    return out;
}

// The name's isolations balanced inside it: a closing mark without its opening one left out, and
// each isolation still open at the end closed.
std::string balancedIsolates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int open = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t c = platform::decodeUTF8(text, i);
        if (opensIsolate(c)) ++open;
        if (c == 0x2069) {
            if (open == 0) continue;
            --open;
        }
        out.append(text.substr(start, i - start));
    }
    for (; open > 0; --open) out += kPopDirectionalIsolate;
    return out;
}

}  // namespace

int32_t hexValue(std::string_view text) {
    // strtoull reads what the scanning conversion reads (white space, sign, "0x", digits) and
    // gives 0 when there are no digits; the conversion keeps the low 32 bits.
    const std::string terminated(text);
    const unsigned long long value = std::strtoull(terminated.c_str(), nullptr, 16);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string nameInSentence(std::string_view name) {
    std::string shown = platform::graphics::shownText(name, true);
    const auto boundaries = graphemeBoundaries(shown);
    const size_t characters = boundaries.size() - 1;
    if (characters > kSentenceNameCharacters) {
        const size_t head = kSentenceNameCharacters / 2, tail = kSentenceNameCharacters - head - 1;
        shown = shown.substr(0, boundaries[head]) + "…" + shown.substr(boundaries[characters - tail]);
    }
    return std::string(kFirstStrongIsolate) + balancedIsolates(shown) + std::string(kPopDirectionalIsolate);
}

}  // namespace quendle
