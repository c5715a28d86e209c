/*
 * Implements the dynamic value over its variant: numeric conversion, look-up, equality, JSON and
 * log text. JSON text is first measured for nesting, then parsed by nlohmann::json into a tree
 * that fromNlohmann copies into Values; toNlohmann and dump go the other way. The converters, the
 * log text and equality recurse through arrays and dictionaries. Owned and shared bytes both
 * report the type Data, so code that branches on type() reads them through dataIf rather than from
 * one variant alternative.
 */
#include "platform/core/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

// Converts a double to the integer type T without ever casting an out-of-range value, which would
// be undefined behaviour. NaN gives 0, -2.9 gives -2 as int64, and negative input gives 0 for
// uint64, whose minimum is 0.
template <class T>
std::optional<T> saturate(double d) {
    if (std::isnan(d)) return T{0};
    const double t = std::trunc(d);
    if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // 2^63 and 2^64 are exact doubles; anything at or above the bound saturates.
    if (t >= std::ldexp(1.0, std::numeric_limits<T>::digits)) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}

// Rebuilds a parsed tree as a Value, one call per nesting level. The depth of the recursion is
// bounded by the check fromJSON makes before it parses.
Value fromNlohmann(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(j.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            // Keep small unsigned numbers as signed integers: JSON has one number type and
            // callers compare with plain ints.
            const auto u = j.get<uint64_t>();
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(static_cast<int64_t>(u));
            return Value(u);
        }
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Value::Array a;
            a.reserve(j.size());
            for (const auto& e : j) a.push_back(fromNlohmann(e));
            return Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Value::Dictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) d.emplace(it.key(), fromNlohmann(it.value()));
            return Value(std::move(d));
        }
        case nlohmann::json::value_t::binary: {
            const auto& b = j.get_binary();
            return Value(Data(b.begin(), b.end()));
        }
        case nlohmann::json::value_t::discarded: break;
    }
    return Value();
}

// Fills `out` from `v` and returns false at the first data, date or object found at any depth.
// `out` may then hold a partly built tree, so a caller must discard it on failure.
bool toNlohmann(const Value& v, nlohmann::json& out) {
    switch (v.type()) {
        case Value::Type::Null: out = nullptr; return true;
        case Value::Type::Bool: out = *v.boolIf(); return true;
        case Value::Type::Int: out = *v.intIf(); return true;
        case Value::Type::UInt: out = *v.uintIf(); return true;
        case Value::Type::Double: out = *v.doubleIf(); return true;
        case Value::Type::String: out = *v.stringIf(); return true;
        case Value::Type::Array: {
            out = nlohmann::json::array();
            for (const auto& e : *v.arrayIf()) {
                nlohmann::json j;
                if (!toNlohmann(e, j)) return false;
                out.push_back(std::move(j));
            }
            return true;
        }
        case Value::Type::Dictionary: {
            out = nlohmann::json::object();
            for (const auto& [k, e] : *v.dictionaryIf()) {
                nlohmann::json j;
                if (!toNlohmann(e, j)) return false;
                out[k] = std::move(j);
            }
            return true;
        }
        case Value::Type::Data:
        case Value::Type::Date:
        case Value::Type::Object: return false;
    }
    return false;
}

// Appends to `out` instead of returning a string, so nested containers write into one buffer.
// Strings go in unquoted and unescaped, which makes the result log text that cannot be parsed
// back.
void describe(const Value& v, std::string& out) {
    static const char* kHex = "0123456789abcdef";
    switch (v.type()) {
        case Value::Type::Null: out += "(null)"; break;
        case Value::Type::Bool: out += *v.boolIf() ? "1" : "0"; break;
        case Value::Type::Int: out += std::to_string(*v.intIf()); break;
        case Value::Type::UInt: out += std::to_string(*v.uintIf()); break;
        case Value::Type::Double: {
            // The shortest %g form that reads back as the same double: 0.1 prints as "0.1".
            char buf[32];
            // 0.1 + 0.2 reads back as a different double at 15 and 16 digits, so it prints with 17
            // as 0.30000000000000004. 17 digits are enough for any finite double, so that last
            // form is taken unchecked.
            for (int precision = 15; precision <= 17; ++precision) {
                std::snprintf(buf, sizeof buf, "%.*g", precision, *v.doubleIf());
                if (precision == 17 || std::strtod(buf, nullptr) == *v.doubleIf()) break;
            }
            out += buf;
            break;
        }
        case Value::Type::String: out += *v.stringIf(); break;
        case Value::Type::Data: {
            out += '<';
            const auto& d = *v.dataIf();
            for (size_t i = 0; i < d.size(); ++i) {
                // A space separates groups of four bytes: 01 02 03 04 05 prints as <01020304 05>.
                if (i && i % 4 == 0) out += ' ';
                out += kHex[d[i] >> 4];
                out += kHex[d[i] & 15];
            }
            out += '>';
            break;
        }
        case Value::Type::Date: {
            char buf[48];
            std::snprintf(buf, sizeof buf, "<date %.3f>", v.dateIf()->secondsSince1970);
            out += buf;
            break;
        }
        case Value::Type::Array: {
            out += '(';
            bool first = true;
            for (const auto& e : *v.arrayIf()) {
                if (!first) out += ", ";
                first = false;
                describe(e, out);
            }
            out += ')';
            break;
        }
        case Value::Type::Dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : *v.dictionaryIf()) {
                if (!first) out += ' ';
                first = false;
                out += k;
                out += " = ";
                describe(e, out);
                out += ';';
            }
            out += '}';
            break;
        }
        case Value::Type::Object: out += "<object>"; break;
    }
}

// Whether no array or object in `text` nests deeper than `limit` (brackets inside strings ignored;
// stray closing brackets do not lower the count below zero). One linear pass.
bool nestingWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 1, "[]" passes and "[[" fails at its second bracket.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

const platform::Data* Value::dataIf() const {
    // type() casts the variant's index straight to Type, so the alternatives must keep the enum's
    // order, with shared data after them. These assertions stop the build if either of the last
    // two moves.
    static_assert(std::is_same_v<std::variant_alternative_t<kSharedDataIndex, decltype(v_)>, SharedData>);
    static_assert(std::is_same_v<std::variant_alternative_t<size_t(Type::Object), decltype(v_)>, ObjectRef>);
    if (auto p = std::get_if<platform::Data>(&v_)) return p;
    if (auto p = std::get_if<SharedData>(&v_)) return p->get();
    return nullptr;
}

Value::SharedData Value::sharedDataIf() const {
    if (auto p = std::get_if<SharedData>(&v_)) return *p;
    return nullptr;
}

// Owned bytes are moved out, leaving this value as empty data. Shared bytes are copied, because
// the buffer is const and other Values may refer to it.
platform::Data Value::takeData() {
    if (auto p = std::get_if<platform::Data>(&v_)) return std::move(*p);
    if (auto p = std::get_if<SharedData>(&v_)) return **p;
    return {};
}

Value::ObjectRef Value::objectIf() const {
    if (auto p = std::get_if<ObjectRef>(&v_)) return *p;
    return nullptr;
}

// Bool counts as 0 or 1, and a string is not parsed, so "12" gives nullopt. Only a double
// saturates; the largest uint64 wraps to -1.
std::optional<int64_t> Value::asInt64() const {
    switch (type()) {
        case Type::Bool: return *boolIf() ? 1 : 0;
        case Type::Int: return *intIf();
        case Type::UInt: return static_cast<int64_t>(*uintIf());  // two's complement wrap, as the platform does
        case Type::Double: return saturate<int64_t>(*doubleIf());
        default: return std::nullopt;
    }
}

// Negative input depends on its representation: the integer -1 wraps to 2^64 - 1, while the double
// -1.0 saturates to 0.
std::optional<uint64_t> Value::asUInt64() const {
    switch (type()) {
        case Type::Bool: return *boolIf() ? 1 : 0;
        case Type::Int: return static_cast<uint64_t>(*intIf());
        case Type::UInt: return *uintIf();
        case Type::Double: return saturate<uint64_t>(*doubleIf());
        default: return std::nullopt;
    }
}

// Integers beyond 2^53 in magnitude may be rounded, as a double cannot hold them all exactly.
std::optional<double> Value::asDouble() const {
    switch (type()) {
        case Type::Bool: return *boolIf() ? 1.0 : 0.0;
        case Type::Int: return static_cast<double>(*intIf());
        case Type::UInt: return static_cast<double>(*uintIf());
        case Type::Double: return *doubleIf();
        default: return std::nullopt;
    }
}

// Returns a reference either into this value or to the caller's `fallback`, so the result must not
// outlive whichever it came from. The overload taking a C string returns a copy and has no such
// limit.
const std::string& Value::stringOr(const std::string& fallback) const {
    if (auto s = stringIf()) return *s;
    return fallback;
}

std::string Value::stringOr(const char* fallback) const {
    if (auto s = stringIf()) return *s;
    return fallback ? fallback : "";
}

// A miss returns the shared null value rather than failing, so look-ups chain: v["a"]["b"] is null
// when "a" is missing. A hit refers into the dictionary and lasts only as long as that entry.
const Value& Value::operator[](std::string_view key) const {
    if (auto d = dictionaryIf()) {
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return null();
}

const Value& Value::operator[](size_t index) const {
    if (auto a = arrayIf(); a && index < a->size()) return (*a)[index];
    return null();
}

// A string is counted in bytes, not characters: "é" in UTF-8 counts as 2.
size_t Value::count() const {
    switch (type()) {
        case Type::Array: return arrayIf()->size();
        case Type::Dictionary: return dictionaryIf()->size();
        case Type::Data: return dataIf()->size();
        case Type::String: return stringIf()->size();
        default: return 0;
    }
}

// Replaces the value of a key that already exists. On a value that is neither null nor a
// dictionary nothing is stored, and the call reports no error. Returning *this lets calls be
// chained.
Value& Value::set(std::string key, Value value) {
    if (isNull()) v_ = Dictionary{};
    if (auto d = dictionaryIf()) (*d)[std::move(key)] = std::move(value);
    return *this;
}

bool operator==(const Value& a, const Value& b) {
    // Numbers compare by value across representations (1 == 1u == 1.0), as the platform's
    // number objects do; everything else compares by type and content.
    if (a.isNumber() && b.isNumber() && a.type() != b.type()) {
        if (a.type() == Value::Type::Double || b.type() == Value::Type::Double)
            return *a.asDouble() == *b.asDouble();
        // Through int64 a true equals 1 but not 2, the same as comparing it with an integer
        // directly.
        if (a.type() == Value::Type::Bool || b.type() == Value::Type::Bool) return *a.asInt64() == *b.asInt64();
        // int64 against uint64: equal only when the signed one is non-negative.
        const auto s = a.type() == Value::Type::Int ? *a.intIf() : *b.intIf();
        // The sign test must come before the cast, or -1 would equal 2^64 - 1.
        const auto u = a.type() == Value::Type::UInt ? *a.uintIf() : *b.uintIf();
        return s >= 0 && static_cast<uint64_t>(s) == u;
    }
    // Owned and shared data compare by their bytes.
    if (a.isData() && b.isData()) return *a.dataIf() == *b.dataIf();
    // Arrays and dictionaries compare their elements with this same operator, so [1] equals [1.0].
    // Object references are equal only when they point to the same object.
    return a.v_ == b.v_;
}

// The nesting check has to run before the parse, since the later conversion recurses once per
// level. Parsing is told not to throw; bad text comes back as a discarded tree and becomes
// nullopt.
std::optional<Value> Value::fromJSON(std::string_view text, size_t maxDepth) {
    if (!nestingWithin(text, maxDepth)) return std::nullopt;
    auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return fromNlohmann(j);
}

std::optional<std::string> Value::toJSON(bool pretty) const {
    nlohmann::json j;
    if (!toNlohmann(*this, j)) return std::nullopt;
    // An indent of -1 writes everything on one line. Bytes that are not valid UTF-8 become U+FFFD;
    // the library's default error handler would throw on them.
    return j.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Value::description() const {
    std::string out;
    describe(*this, out);
    return out;
}

// One immutable instance serves every failed look-up, which lets operator[] return a reference
// even when nothing was found.
const Value& Value::null() {
    static const Value kNull;
    return kNull;
}

}  // namespace platform
