// Text formatting with the platform's format language: the printf family plus %@, which prints an
// object's description (a Value, a string, a number). A missing or null object prints "(null)".
//
//   stringWithFormat("%@ | %s line %lu", Value("x"), "f.cpp", 12ul)
//
// Arguments are type-checked at run time, never read blindly: a conversion meets whatever
// argument stands in its place and converts it (%d of a double truncates, %@ of an integer prints
// its digits), and a conversion with no argument left prints "(null)" or 0. Integer conversions
// keep printf's width rules: %d and %x take the low 32 bits, %ld / %lld / %qd / %zd / %jd 64 bits,
// %hd 16 bits and %hhd 8 bits, so formatting matches the platform bit for bit. %n is ignored.
// Positional arguments ("%2$@ %1$d") and '*' widths and precisions are supported.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/Value.h"

namespace platform {

class Error;
class Object;

// One argument of a format call. It refers to the caller's data, so it lives only for the call.
class FormatArg {
public:
    enum class Kind { Null, Signed, Unsigned, Double, String, ValueRef, ErrorRef, ObjectRef, Pointer };

    FormatArg(std::nullptr_t) {}
    FormatArg(bool b) : kind_(Kind::Signed), i_(b ? 1 : 0) {}
    FormatArg(char c) : kind_(Kind::Signed), i_(c) {}
    FormatArg(signed char c) : kind_(Kind::Signed), i_(c) {}
    FormatArg(unsigned char c) : kind_(Kind::Unsigned), u_(c) {}
    FormatArg(char16_t c) : kind_(Kind::Unsigned), u_(c) {}
    FormatArg(char32_t c) : kind_(Kind::Unsigned), u_(c) {}
    FormatArg(short v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(unsigned short v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(int v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(long v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(long long v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(float v) : kind_(Kind::Double), d_(v) {}
    FormatArg(double v) : kind_(Kind::Double), d_(v) {}
    FormatArg(const char* s) : kind_(s ? Kind::String : Kind::Null), s_(s ? s : "") {}
    FormatArg(const std::string& s) : kind_(Kind::String), s_(s) {}
    FormatArg(std::string_view s) : kind_(Kind::String), s_(s) {}
    // Values and errors only by exact type: a conversion would make a temporary that is gone
    // before the text is formatted.
    template <class V>
        requires std::is_same_v<V, Value>
    FormatArg(const V& v) : kind_(v.isNull() ? Kind::Null : Kind::ValueRef), v_(&v) {}
    // An error prints its localized description.
    template <class E>
        requires std::is_same_v<E, Error>
    FormatArg(const E& e) : kind_(Kind::ErrorRef), e_(&e) {}
    // Any other pointer prints as an address (%p, and %@ for lack of a description).
    FormatArg(const void* p) : kind_(p ? Kind::Pointer : Kind::Null), p_(p) {}
    // An object prints its description with %@ (null: "(null)"); other shared pointers print as
    // addresses.
    template <class T>
    FormatArg(const std::shared_ptr<T>& p) : FormatArg(static_cast<const void*>(p.get())) {
        if constexpr (std::is_base_of_v<Object, T>) {
            if (p) {
                kind_ = Kind::ObjectRef;
                o_ = p.get();
            }
        }
    }

    FormatArg(const FormatArg&) = delete;
    FormatArg& operator=(const FormatArg&) = delete;

    Kind kind() const { return kind_; }

private:
    friend struct FormatArgAccess;
    Kind kind_ = Kind::Null;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double d_ = 0;
    std::string_view s_;
    const Value* v_ = nullptr;
    const Error* e_ = nullptr;
    const Object* o_ = nullptr;
    const void* p_ = nullptr;
};

// Formats with arguments already wrapped; the base of the variadic form and of log sinks that
// forward their arguments.
std::string stringWithFormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string stringWithFormat(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return stringWithFormatArgs(format, {});
    } else {
        const FormatArg wrapped[] = {FormatArg(args)...};
        return stringWithFormatArgs(format, wrapped);
    }
}

}  // namespace platform
