/*
 * Turns the bytes of a strings file into a map from key to text, taking either a compiled property
 * list or the hand-written text form. parseStringsTable looks at the leading bytes: a property
 * list goes to PropertyList and then has its values checked for being strings, while other input
 * is decoded and handed to Parser. Parser walks the text once with a single cursor, and its first
 * failure sets a flag that ends the walk. The result is whole or absent: on failure the
 * half-filled table is dropped and the caller gets nullopt.
 */
#include "platform/storage/StringsTable.h"

#include "platform/storage/PropertyList.h"
#include "platform/text/StringEncoding.h"
#include "platform/text/Unicode.h"

namespace platform {

namespace {

Error tableError(const std::string& reason, size_t line) {
    return Error(Error::kCocoaErrorDomain, PropertyList::kReadCorruptError,
                 {{Error::kLocalizedDescriptionKey,
                   Value("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                  {"NSDebugDescription", Value(reason + " on line " + std::to_string(line))}});
}

std::optional<std::string> decodeText(std::span<const uint8_t> b) {
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return stringWithBytes(b.subspan(2), StringEncoding::UTF16LittleEndian);
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return stringWithBytes(b.subspan(2), StringEncoding::UTF16BigEndian);
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) b = b.subspan(3);
    // UTF-16 without a mark: ASCII text shows a zero in every other byte.
    if (b.size() >= 2 && b.size() % 2 == 0) {
        // The first two bytes settle the byte order: a leading quote stored as 22 00 is
        // little-endian, as 00 22 big-endian. Text of an odd length cannot be UTF-16 and skips
        // this test.
        if (b[0] == 0 && b[1] != 0) return stringWithBytes(b, StringEncoding::UTF16BigEndian);
        if (b[0] != 0 && b[1] == 0) return stringWithBytes(b, StringEncoding::UTF16LittleEndian);
    }
    return sanitizedUTF8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Bytes from 0x80 up count, so unquoted words may hold UTF-8 letters. The slash counts too, so a
// "//" right behind an unquoted word becomes part of that word instead of starting a comment.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_$+/:.-").find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Parser {
public:
    explicit Parser(std::string_view text) : t_(text) {}

    // Text with nothing but blanks and comments gives an empty table. The outer braces are
    // optional; without an opening one, a '}' is an unexpected character.
    std::optional<StringsTable> parse(Error* error) {
        StringsTable table;
        skipSpace();
        const bool braced = peek() == '{';
        if (braced) {
            ++i_;
            skipSpace();
        }
        while (ok_ && i_ < t_.size() && !(braced && peek() == '}')) {
            auto key = token();
            if (!key) break;
            skipSpace();
            // An entry without '=' keeps this copy of its key as the value. It has to be a copy,
            // because the key itself is moved into the table below.
            std::string value = *key;
            if (peek() == '=') {
                ++i_;
                skipSpace();
                auto v = token();
                if (!v) break;
                value = std::move(*v);
                skipSpace();
            }
            // A comment left open after the key or the value also ends up here, since skipSpace
            // stops in front of it. fail() keeps the earlier reason, so the message still names
            // the comment.
            if (peek() != ';') {
                fail("missing ';'");
                break;
            }
            ++i_;
            // When a key is repeated, its last entry wins.
            table.insert_or_assign(std::move(*key), std::move(value));
            skipSpace();
        }
        if (ok_ && braced) {
            if (peek() != '}') fail("missing '}'");
            else {
                ++i_;
                skipSpace();
                if (i_ < t_.size()) fail("text after the table");
            }
        }
        if (!ok_) {
            if (error) *error = tableError(reason_, line_);
            return std::nullopt;
        }
        return table;
    }

private:
    // The end of the text reads as NUL, which equals none of the punctuation the callers test for,
    // so they need no bounds check of their own.
    char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }

    void fail(const char* reason) {
        if (ok_) {
            ok_ = false;
            reason_ = reason;
            line_ = 1;
            for (size_t k = 0; k < i_ && k < t_.size(); ++k) line_ += t_[k] == '\n';
        }
    }

    void skipSpace() {
        while (ok_ && i_ < t_.size()) {
            const char c = t_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '*') {
                const size_t end = t_.find("*/", i_ + 2);
                if (end == std::string_view::npos) return fail("unterminated comment");
                i_ = end + 2;
            } else if (c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '/') {
                const size_t end = t_.find('\n', i_);
                i_ = end == std::string_view::npos ? t_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // An unquoted word needs at least one character, whereas a quoted one may be empty.
    std::optional<std::string> token() {
        if (peek() == '"') return quoted();
        const size_t start = i_;
        while (i_ < t_.size() && isTokenChar(t_[i_])) ++i_;
        if (i_ == start) {
            fail(i_ < t_.size() ? "unexpected character" : "unexpected end of text");
            return std::nullopt;
        }
        return std::string(t_.substr(start, i_ - start));
    }

    // Expects the cursor on the opening quote and leaves it behind the closing one. Line breaks
    // and UTF-8 bytes between the quotes are copied unchanged.
    std::optional<std::string> quoted() {
        ++i_;  // opening quote
        std::string out;
        char32_t pendingHigh = 0;  // an escaped high surrogate waiting for its partner
        // A high surrogate whose low half does not follow directly becomes U+FFFD. This has to run
        // before anything else is appended, or the replacement would land behind the later text.
        auto flushHigh = [&] {
            if (pendingHigh) appendUTF8(out, 0xFFFD);
            pendingHigh = 0;
        };
        while (i_ < t_.size()) {
            const char c = t_[i_++];
            if (c == '"') {
                flushHigh();
                return out;
            }
            if (c != '\\') {
                flushHigh();
                out += c;
                continue;
            }
            if (i_ >= t_.size()) break;
            const char e = t_[i_++];
            if (e == 'U' || e == 'u') {
                // Takes one to four hex digits: \U41 before a blank gives 'A', and in \U00412 the
                // last 2 is ordinary text.
                char32_t cp = 0;
                int digits = 0;
                while (digits < 4 && i_ < t_.size() && hexDigit(t_[i_]) >= 0) cp = cp * 16 + static_cast<char32_t>(hexDigit(t_[i_++])), ++digits;
                if (digits == 0) {
                    fail("bad \\U escape");
                    return std::nullopt;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    flushHigh();
                    pendingHigh = cp;
                } else if (cp >= 0xDC00 && cp <= 0xDFFF && pendingHigh) {
                    // For \UD83D\UDE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    appendUTF8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00));
                    pendingHigh = 0;
                } else {
                    flushHigh();
                    appendUTF8(out, cp);
                }
                continue;
            }
            flushHigh();
            if (e >= '0' && e <= '7') {
                // Up to three octal digits form one code point, not a raw byte: \351 is 3*64 + 5*8
                // + 1 = 233, written as the two UTF-8 bytes of U+00E9. The mask keeps values such
                // as \777 (511) within 255.
                unsigned v = static_cast<unsigned>(e - '0');
                for (int k = 0; k < 2 && i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '7'; ++k) v = v * 8 + static_cast<unsigned>(t_[i_++] - '0');
                appendUTF8(out, v & 0xFF);
                continue;
            }
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                default: out += e; break;  // \" \\ \' and anything else stand for themselves
            }
        }
        fail("unterminated string");
        return std::nullopt;
    }

    // Only a view: the decoded text has to outlive the parser.
    std::string_view t_;
    size_t i_ = 0;
    bool ok_ = true;
    std::string reason_;
    size_t line_ = 0;
};

}  // namespace

std::optional<StringsTable> parseStringsTable(std::span<const uint8_t> bytes, Error* error) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t start = raw.find_first_not_of(" \t\r\n");
    // The binary mark must stand at the very start, while the XML forms may follow blanks. substr
    // shortens itself to what is there, so input of a few bytes needs no separate check.
    const bool plist = raw.substr(0, 8) == "bplist00" ||
                       (start != std::string_view::npos &&
                        (raw.substr(start, 5) == "<?xml" || raw.substr(start, 6) == "<plist"));
    if (plist) {
        auto value = PropertyList::propertyListWithData(bytes, nullptr, error);
        if (!value) return std::nullopt;
        const auto* dict = value->dictionaryIf();
        if (!dict) {
            if (error) *error = tableError("not a dictionary", 1);
            return std::nullopt;
        }
        StringsTable table;
        for (const auto& [k, v] : *dict) {
            // One value of another kind refuses the whole table, as a syntax error does in the
            // text form.
            if (!v.isString()) {
                if (error) *error = tableError("a value that is not a string", 1);
                return std::nullopt;
            }
            table.emplace(k, *v.stringIf());
        }
        return table;
    }
    auto text = decodeText(bytes);
    if (!text) {
        if (error) *error = tableError("text that is not UTF-8 or UTF-16", 1);
        return std::nullopt;
    }
    return Parser(*text).parse(error);
}

}  // namespace platform
