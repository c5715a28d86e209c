/*
 * Builds a text from a printf-style format and a list of typed arguments. stringWithFormatArgs
 * copies plain text through and parses each conversion into a Spec, then fetches the argument
 * through FormatArgAccess, which converts it from its own kind to the one the conversion wants.
 * Numbers are printed by snprintf with a rebuilt spec, while texts, characters and pointers are
 * padded by padText. Because arguments carry their kind, a mismatch or a missing argument yields a
 * default instead of a wild read.
 */
#include "platform/text/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/text/Unicode.h"

namespace platform {

// Conversions between argument kinds. at() returns null past the end of the list, and the
// accessors turn that into 0, a null pointer or "(null)", so a format may ask for more arguments
// than it was given.
struct FormatArgAccess {
    static const FormatArg* at(std::span<const FormatArg> args, size_t i) { return i < args.size() ? &args[i] : nullptr; }

    static int64_t asSigned(const FormatArg* a) {
        if (!a) return 0;
        switch (a->kind_) {
            case FormatArg::Kind::Signed: return a->i_;
            // Keeps the bits: UINT64_MAX becomes -1 here, and the unsigned conversions cast it
            // back to the same number.
            case FormatArg::Kind::Unsigned: return static_cast<int64_t>(a->u_);
            case FormatArg::Kind::Double: return doubleToSigned(a->d_);
            case FormatArg::Kind::ValueRef: return a->v_->asInt64().value_or(0);
            case FormatArg::Kind::Pointer: return static_cast<int64_t>(reinterpret_cast<uintptr_t>(a->p_));
            default: return 0;
        }
    }

    static double asDouble(const FormatArg* a) {
        if (!a) return 0;
        switch (a->kind_) {
            case FormatArg::Kind::Signed: return static_cast<double>(a->i_);
            case FormatArg::Kind::Unsigned: return static_cast<double>(a->u_);
            case FormatArg::Kind::Double: return a->d_;
            case FormatArg::Kind::ValueRef: return a->v_->asDouble().value_or(0.0);
            default: return 0;
        }
    }

    static const void* asPointer(const FormatArg* a) {
        if (!a) return nullptr;
        if (a->kind_ == FormatArg::Kind::Pointer || a->kind_ == FormatArg::Kind::ObjectRef) return a->p_;
        return reinterpret_cast<const void*>(static_cast<uintptr_t>(asSigned(a)));
    }

    // The text that %@ (and %s) prints for the argument.
    static std::string text(const FormatArg* a) {
        if (!a) return "(null)";
        switch (a->kind_) {
            case FormatArg::Kind::Null: return "(null)";
            case FormatArg::Kind::Signed: return std::to_string(a->i_);
            case FormatArg::Kind::Unsigned: return std::to_string(a->u_);
            case FormatArg::Kind::Double: return Value(a->d_).description();
            case FormatArg::Kind::String: return std::string(a->s_);
            case FormatArg::Kind::ValueRef:
                // A value that wraps an object prints the object's own description.
                if (auto object = a->v_->objectIf()) return object->description();
                return a->v_->description();
            case FormatArg::Kind::ErrorRef: return a->e_->localizedDescription();
            case FormatArg::Kind::ObjectRef: return a->o_->description();
            case FormatArg::Kind::Pointer: {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%p", a->p_);
                return buf;
            }
        }
        return {};
    }

    static int64_t doubleToSigned(double d) {
        // Casting a NaN or an out-of-range double to an integer is undefined, so these cases are
        // settled first. The upper test uses 2^63 itself because a double cannot hold INT64_MAX
        // exactly; -2^63 does fit, hence the strict comparison below.
        if (std::isnan(d)) return 0;
        if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
        if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
};

namespace {

enum class Length { None, HH, H, L, LL, BigL };

// A width or precision of -1 means not given. That differs from a precision of 0, which cuts a
// text to nothing.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    Length length = Length::None;
    char conversion = 0;
};

// Reads a run of decimal digits; false when there are none. Saturates instead of overflowing.
bool readNumber(std::string_view f, size_t& i, int& out) {
    if (i >= f.size() || f[i] < '0' || f[i] > '9') return false;
    // The whole run of digits is consumed even once the value has stopped at 1048576. On failure
    // `out` is left alone, so a width or precision keeps its -1.
    long long n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        n = std::min<long long>(n * 10 + (f[i] - '0'), 1 << 20);
        ++i;
    }
    out = static_cast<int>(n);
    return true;
}

// Width and precision are capped: a format text from outside must not make a huge allocation.
constexpr int kMaxWidth = 4096;

// Rebuilds the spec from parsed parts rather than copying the caller's text, so the length always
// fits the C type that is passed: "%-5d" becomes "%-5lld" for a long long.
std::string printfSpec(const Spec& s, const char* lengthAndConversion) {
    std::string spec = "%" + s.flags;
    if (s.width >= 0) spec += std::to_string(std::min(s.width, kMaxWidth));
    if (s.precision >= 0) spec += "." + std::to_string(std::min(s.precision, kMaxWidth));
    spec += lengthAndConversion;
    return spec;
}

// The spec must match T, since snprintf cannot check it. A first try on the stack serves short
// results; snprintf reports the full length without the closing NUL, so 128 characters no longer
// fit and need a second call with 129 bytes.
template <class T>
std::string cformat(const std::string& spec, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Pads or cuts a text as %s does with a width and precision; a cut never splits a UTF-8 sequence.
std::string padText(std::string text, const Spec& s) {
    // Precision and width count bytes, not characters: a two-byte letter such as U+00E9 at width 4
    // gets two blanks. The precision needs no cap here because it can only shorten the text.
    if (s.precision >= 0) text.resize(utf8Prefix(text, static_cast<size_t>(s.precision)).size());
    const size_t width = s.width < 0 ? 0 : static_cast<size_t>(std::min(s.width, kMaxWidth));
    if (text.size() < width) {
        const std::string pad(width - text.size(), ' ');
        text = s.flags.find('-') != std::string::npos ? text + pad : pad + text;
    }
    return text;
}

}  // namespace

// Without positions, arguments are taken from left to right, with those for '*' before the value:
// "%*d" with 6 and 42 prints 42 in a field of 6.
std::string stringWithFormatArgs(std::string_view f, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(f.size() + 16 * args.size());
    size_t nextArg = 0;
    size_t i = 0;
    while (i < f.size()) {
        const size_t pct = f.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(f.substr(i));
            break;
        }
        out.append(f.substr(i, pct - i));
        i = pct + 1;
        if (i >= f.size()) break;  // a lone '%' at the end prints nothing
        if (f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }

        Spec s;
        // Positional argument: digits followed by '$'.
        size_t positional = 0;
        {
            // Reads ahead with its own cursor. In "%2$d" the 2 is a position; in "%5d" no '$'
            // follows, so i stays put and the digits are read again as the width. Positions count
            // from 1, so 0 is not one.
            size_t j = i;
            int n = 0;
            if (readNumber(f, j, n) && j < f.size() && f[j] == '$' && n > 0) {
                positional = static_cast<size_t>(n);
                i = j + 1;
            }
        }
        // A positional fetch leaves nextArg alone, so it does not shift the arguments of the plain
        // conversions around it.
        auto takeArg = [&]() -> const FormatArg* {
            if (positional) return FormatArgAccess::at(args, positional - 1);
            return FormatArgAccess::at(args, nextArg++);
        };
        auto takeIntArg = [&]() -> int {
            // '*' and '*n$' read an int argument.
            size_t j = i;
            int n = 0;
            const FormatArg* a;
            if (readNumber(f, j, n) && j < f.size() && f[j] == '$' && n > 0) {
                a = FormatArgAccess::at(args, static_cast<size_t>(n) - 1);
                i = j + 1;
            } else {
                a = FormatArgAccess::at(args, nextArg++);
            }
            // Clamping while still in 64 bits makes the narrowing lossless and lets the caller
            // negate a negative width without overflow.
            return static_cast<int>(std::clamp<int64_t>(FormatArgAccess::asSigned(a), -kMaxWidth, kMaxWidth));
        };

        while (i < f.size() && std::string_view("-+ #0'").find(f[i]) != std::string_view::npos) {
            if (f[i] != '\'') s.flags += f[i];  // grouping has no effect in the POSIX locale
            ++i;
        }
        if (i < f.size() && f[i] == '*') {
            ++i;
            s.width = takeIntArg();
            // A negative width from an argument means left-justified: -6 acts as the '-' flag with
            // width 6.
            if (s.width < 0) {
                s.flags += '-';
                s.width = -s.width;
            }
        } else {
            readNumber(f, i, s.width);
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                ++i;
                // A negative precision from an argument stays negative, which the later steps
                // treat as not given.
                s.precision = takeIntArg();
            } else if (!readNumber(f, i, s.precision)) {
                // A '.' without digits means precision 0.
                s.precision = 0;
            }
        }
        while (i < f.size()) {
            const char c = f[i];
            // A second h or l turns the first into HH or LL. The size letters q, j, z and t are
            // taken as 64 bits.
            if (c == 'h') s.length = s.length == Length::H ? Length::HH : Length::H;
            else if (c == 'l') s.length = s.length == Length::L ? Length::LL : Length::L;
            else if (c == 'q' || c == 'j' || c == 'z' || c == 't') s.length = Length::LL;
            else if (c == 'L') s.length = Length::BigL;
            else break;
            ++i;
        }
        if (i >= f.size()) break;  // an unfinished conversion at the end prints nothing
        s.conversion = f[i++];

        switch (s.conversion) {
            case 'd':
            case 'i': {
                int64_t v = FormatArgAccess::asSigned(takeArg());
                // Cuts the value to the width the format names, as C would: 4294967295 prints as
                // -1 with %d but in full with %ld, and 200 prints as -56 with %hhd.
                switch (s.length) {
                    case Length::HH: v = static_cast<int8_t>(v); break;
                    case Length::H: v = static_cast<int16_t>(v); break;
                    case Length::None: v = static_cast<int32_t>(v); break;
                    default: break;
                }
                out += cformat(printfSpec(s, "lld"), static_cast<long long>(v));
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X':
            case 'U':
            case 'O':
            case 'D': {
                // %D, %U and %O are the platform's old spellings of %ld, %lu and %lo.
                char conv = s.conversion;
                if (conv == 'D' || conv == 'U' || conv == 'O') {
                    s.length = Length::LL;
                    conv = conv == 'D' ? 'd' : conv == 'U' ? 'u' : 'o';
                }
                if (conv == 'd') {
                    out += cformat(printfSpec(s, "lld"), static_cast<long long>(FormatArgAccess::asSigned(takeArg())));
                    break;
                }
                // Goes through the signed form and back without losing bits. The cut below then
                // makes -1 print as ffffffff with %x and as sixteen f's with %lx.
                uint64_t v = static_cast<uint64_t>(FormatArgAccess::asSigned(takeArg()));
                switch (s.length) {
                    case Length::HH: v = static_cast<uint8_t>(v); break;
                    case Length::H: v = static_cast<uint16_t>(v); break;
                    case Length::None: v = static_cast<uint32_t>(v); break;
                    default: break;
                }
                const char lc[] = {'l', 'l', conv, '\0'};
                out += cformat(printfSpec(s, lc), static_cast<unsigned long long>(v));
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                const char conv[] = {s.conversion, '\0'};
                // The argument is a plain double, so an L in the format is dropped and must not
                // reach snprintf, which would then expect a long double.
                out += cformat(printfSpec(s, conv), FormatArgAccess::asDouble(takeArg()));
                break;
            }
            case 'c':
            case 'C': {
                const int64_t v = FormatArgAccess::asSigned(takeArg());
                std::string ch;
                // A zero character adds no byte to the text, but the width still applies: "%3c"
                // with 0 prints three blanks.
                if (v != 0) {
                    // %c takes one byte on the platform; a wider value is taken as a code point.
                    if (s.conversion == 'c' && s.length == Length::None) appendUTF8(ch, static_cast<unsigned char>(v));
                    else appendUTF8(ch, static_cast<char32_t>(v));
                }
                Spec padded = s;
                // Precision has no meaning for a character, and padText would cut the character
                // with it.
                padded.precision = -1;
                out += padText(std::move(ch), padded);
                break;
            }
            case 's':
            case 'S':
            case '@':
                out += padText(FormatArgAccess::text(takeArg()), s);
                break;
            case 'p': {
                const void* p = FormatArgAccess::asPointer(takeArg());
                char buf[32];
                std::snprintf(buf, sizeof buf, "%p", p);
                // What %p prints for a null pointer differs between C libraries, so that case has
                // a fixed text.
                out += padText(p ? buf : "0x0", s);
                break;
            }
            case 'n':
                // The argument is still consumed, so that the conversions after it keep their own.
                takeArg();  // never writes through an argument
                break;
            default:
                // Not a conversion: print it as it stands.
                out += '%';
                // No value is fetched here, and flags, width and precision are dropped: "%5y"
                // prints as "%y".
                out += s.conversion;
                break;
        }
    }
    return out;
}

}  // namespace platform
