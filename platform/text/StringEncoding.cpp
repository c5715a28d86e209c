/*
 * Converts between UTF-8 and the bytes of a chosen encoding. Both directions first try a shortcut
 * for pure ASCII, then handle UTF-8 and the UTF-16 forms by hand, and leave the remaining
 * encodings to an ICU converter opened for that one call. Text going to or from ICU or UTF-16
 * passes through UTF-16 units. Failures come back as nullopt, with no partial result.
 */
#include "platform/text/StringEncoding.h"

#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "platform/text/Unicode.h"

namespace platform {

namespace {

// Lets unique_ptr close the converter on every return path.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Names only the encodings that go through ICU. The null for others makes the callers give up with
// nullopt.
const char* icuName(StringEncoding e) {
    switch (e) {
        case StringEncoding::ASCII: return "US-ASCII";
        case StringEncoding::ISOLatin1: return "ISO-8859-1";
        case StringEncoding::GB18030: return "GB18030";
        default: return nullptr;
    }
}

// ICU's default is to substitute silently what it cannot convert. The strict form therefore
// installs STOP callbacks in both directions, so that such input becomes an error; the lossy form
// keeps the default and only sets "?" as the substitute.
Converter open(const char* name, bool lossy) {
    UErrorCode st = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &st));
    if (U_FAILURE(st)) return nullptr;
    if (!lossy) {
        ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
        ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    } else {
        ucnv_setSubstChars(c.get(), "?", 1, &st);
    }
    return U_SUCCESS(st) ? std::move(c) : nullptr;
}

// Writes no byte-order mark. U+4E2D becomes 4E 2D in big-endian order and 2D 4E in little-endian
// order.
void appendUnits(Data& out, std::u16string_view units, bool bigEndian) {
    for (char16_t u : units) {
        const auto hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
}

// An odd byte count cannot be whole units and is refused. Empty input gives an empty text.
std::optional<std::string> fromUnits(std::span<const uint8_t> bytes, bool bigEndian) {
    if (bytes.size() % 2) return std::nullopt;
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        units += bigEndian ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                           : static_cast<char16_t>((bytes[i + 1] << 8) | bytes[i]);
    }
    // Unpaired surrogates are not text.
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate must be followed at once by a low one, and the pair is then skipped
            // together. Without this check utf16ToUTF8 would quietly turn the stray half into
            // U+FFFD instead of failing.
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return utf16ToUTF8(units);
}

// Encodings whose bytes 0..127 are ASCII, one byte a character: ASCII text passes without ICU.
bool asciiCompatible(StringEncoding e) {
    return e == StringEncoding::ASCII || e == StringEncoding::UTF8 || e == StringEncoding::ISOLatin1 ||
           e == StringEncoding::GB18030;
}

bool isAscii(std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes)
        if (b >= 0x80) return false;
    return true;
}

}  // namespace

std::optional<Data> dataUsingEncoding(std::string_view utf8, StringEncoding encoding, bool allowLossy) {
    const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
    if (asciiCompatible(encoding) && isAscii(raw)) return Data(raw.begin(), raw.end());
    // Checked before any conversion, since utf8ToUTF16 returns only a string and cannot report
    // damage.
    if (!isValidUTF8(utf8)) return std::nullopt;
    switch (encoding) {
        case StringEncoding::UTF8: return Data(utf8.begin(), utf8.end());
        case StringEncoding::Unicode: {
            // The little-endian mark, written even for an empty text, which thus gives two bytes.
            Data out{0xFF, 0xFE};
            appendUnits(out, utf8ToUTF16(utf8), false);
            return out;
        }
        case StringEncoding::UTF16BigEndian:
        case StringEncoding::UTF16LittleEndian: {
            Data out;
            appendUnits(out, utf8ToUTF16(utf8), encoding == StringEncoding::UTF16BigEndian);
            return out;
        }
        default: break;
    }
    const char* name = icuName(encoding);
    if (!name) return std::nullopt;
    Converter conv = open(name, allowLossy);
    if (!conv) return std::nullopt;
    const std::u16string units = utf8ToUTF16(utf8);
    UErrorCode st = U_ZERO_ERROR;
    // First pass with no buffer, only to learn the size. ICU reports an overflow here as a matter
    // of course, so that status is not a failure; a character refused by the STOP callback is.
    const int32_t need = ucnv_fromUChars(conv.get(), nullptr, 0, units.data(), static_cast<int32_t>(units.size()), &st);
    if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return std::nullopt;
    // One byte more than needed leaves room for the terminating zero ICU writes; the resize below
    // cuts it off again.
    Data out(static_cast<size_t>(need) + 1);
    st = U_ZERO_ERROR;
    ucnv_resetFromUnicode(conv.get());
    const int32_t n = ucnv_fromUChars(conv.get(), reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
                                      units.data(), static_cast<int32_t>(units.size()), &st);
    if (U_FAILURE(st)) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> stringWithBytes(std::span<const uint8_t> bytes, StringEncoding encoding) {
    if (asciiCompatible(encoding) && isAscii(bytes)) return std::string(bytes.begin(), bytes.end());
    switch (encoding) {
        case StringEncoding::UTF8: {
            std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!isValidUTF8(text)) return std::nullopt;
            return std::string(text);
        }
        case StringEncoding::Unicode:
            // The mark picks the byte order and is removed. The two encodings with a fixed order
            // below keep a leading mark as the character U+FEFF.
            if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return fromUnits(bytes.subspan(2), false);
            if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return fromUnits(bytes.subspan(2), true);
            return fromUnits(bytes, true);
        case StringEncoding::UTF16BigEndian: return fromUnits(bytes, true);
        case StringEncoding::UTF16LittleEndian: return fromUnits(bytes, false);
        default: break;
    }
    const char* name = icuName(encoding);
    if (!name) return std::nullopt;
    // Reading is strict in every case: malformed bytes fail and are not replaced.
    Converter conv = open(name, false);
    if (!conv) return std::nullopt;
    // Keeps the buffer size within int32_t: at the limit of 1073741823 bytes, twice that plus one
    // is exactly INT32_MAX.
    if (bytes.size() > static_cast<size_t>(INT32_MAX / 2)) return std::nullopt;
    std::u16string units(bytes.size() * 2 + 1, u'\0');
    UErrorCode st = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()),
                                    reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()), &st);
    if (U_FAILURE(st)) return std::nullopt;
    units.resize(static_cast<size_t>(n));
    return utf16ToUTF8(units);
}

}  // namespace platform
