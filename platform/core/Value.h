// Value: the dynamic value that stands in for the platform's loosely typed objects (JSON,
// property lists, archives, notification user information, attached values).
//
// A Value is a regular value type: copies are deep for containers and shallow for object
// references. Integers keep their signedness (int64 and uint64 are distinct alternatives) so that
// 64-bit identifiers survive JSON and property lists unchanged. Dictionaries keep their keys sorted,
// which makes every serialisation deterministic.
//
// Data comes in two forms that every reader sees alike (type Data, dataIf(), count(), equality,
// serialisation): bytes the value owns, and shared bytes - an immutable buffer held by reference
// count, so that a large picture can sit in several dictionaries, or be handed to an archive,
// without its bytes being copied. Copying a Value of shared data copies the reference only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class Object;
class Error;

using Data = std::vector<uint8_t>;

// A point in time as the platform counts it: seconds since 1970-01-01 00:00:00 UTC.
struct Date {
    double secondsSince1970 = 0;

    // The platform's own reference date is 2001-01-01 00:00:00 UTC.
    static constexpr double kReferenceDateOffset = 978307200.0;
    static Date fromReferenceDate(double secondsSince2001) { return {secondsSince2001 + kReferenceDateOffset}; }
    double secondsSinceReferenceDate() const { return secondsSince1970 - kReferenceDateOffset; }
    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

class Value {
public:
    enum class Type { Null, Bool, Int, UInt, Double, String, Data, Date, Array, Dictionary, Object };
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;
    using ObjectRef = std::shared_ptr<Object>;
    using SharedData = std::shared_ptr<const platform::Data>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t{i}) {}
    Value(long i) : v_(int64_t{i}) {}
    Value(long long i) : v_(int64_t{i}) {}
    Value(unsigned u) : v_(uint64_t{u}) {}
    Value(unsigned long u) : v_(uint64_t{u}) {}
    Value(unsigned long long u) : v_(uint64_t{u}) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(double{f}) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(platform::Data d) : v_(std::move(d)) {}
    // Shared bytes (a null pointer reads as empty data). Whoever made the buffer must not change
    // it while a Value refers to it.
    explicit Value(SharedData d) : v_(d ? std::move(d) : std::make_shared<const platform::Data>()) {}
    Value(platform::Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    Value(ObjectRef o) : v_(std::move(o)) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : v_(ObjectRef(std::move(o))) {}

    Type type() const { return v_.index() == kSharedDataIndex ? Type::Data : static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Int || type() == Type::UInt; }
    bool isNumber() const { return isInteger() || type() == Type::Double || type() == Type::Bool; }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }

    // Exact accessors: nullptr when the value holds another type.
    const bool* boolIf() const { return std::get_if<bool>(&v_); }
    const int64_t* intIf() const { return std::get_if<int64_t>(&v_); }
    const uint64_t* uintIf() const { return std::get_if<uint64_t>(&v_); }
    const double* doubleIf() const { return std::get_if<double>(&v_); }
    const std::string* stringIf() const { return std::get_if<std::string>(&v_); }
    const platform::Data* dataIf() const;
    // The buffer of shared data; nullptr for owned data and anything else.
    SharedData sharedDataIf() const;
    // The bytes of data, moved out when this value owns them and copied when they are shared (or
    // empty when this is not data); this value is left holding empty or unchanged shared data.
    platform::Data takeData();
    const platform::Date* dateIf() const { return std::get_if<platform::Date>(&v_); }
    const Array* arrayIf() const { return std::get_if<Array>(&v_); }
    Array* arrayIf() { return std::get_if<Array>(&v_); }
    const Dictionary* dictionaryIf() const { return std::get_if<Dictionary>(&v_); }
    Dictionary* dictionaryIf() { return std::get_if<Dictionary>(&v_); }
    ObjectRef objectIf() const;
    template <class T>
    std::shared_ptr<T> objectAs() const { return std::dynamic_pointer_cast<T>(objectIf()); }

    // Numeric views of any number (bool, int, uint, double); nullopt for anything else.
    // A double converts by truncation toward zero, saturating at the target's range.
    std::optional<int64_t> asInt64() const;
    std::optional<uint64_t> asUInt64() const;
    std::optional<double> asDouble() const;

    // Convenience accessors with a fallback for a missing or mistyped value.
    const std::string& stringOr(const std::string& fallback) const;
    std::string stringOr(const char* fallback = "") const;

    // Dictionary look-up: a null Value when this is not a dictionary or the key is absent.
    const Value& operator[](std::string_view key) const;
    // Array element: a null Value when out of range or not an array.
    const Value& operator[](size_t index) const;
    // Number of elements of an array or dictionary, bytes of data or string; 0 otherwise.
    size_t count() const;
    // Inserts into a dictionary (turning a null value into an empty dictionary first).
    Value& set(std::string key, Value value);

    friend bool operator==(const Value& a, const Value& b);

    // JSON: numbers keep integer signedness; data, dates and objects have no JSON form and make
    // toJSON fail (nullopt). fromJSON returns nullopt for text that is not JSON, and for text whose
    // arrays and objects nest deeper than `maxDepth`: conversion recurses per level, so hostile
    // nesting (a short datagram of brackets) is refused up front rather than exhausting the stack.
    static constexpr size_t kMaxJSONDepth = 512;
    static std::optional<Value> fromJSON(std::string_view text, size_t maxDepth = kMaxJSONDepth);
    std::optional<std::string> toJSON(bool pretty = false) const;

    // A short description for logs and tests ("{a = 1; b = (x, y)}" style, data as <hex>).
    std::string description() const;

    static const Value& null();

private:
    // Shared data sits after the alternatives that mirror Type, which type() maps back to Data.
    static constexpr size_t kSharedDataIndex = 11;
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, platform::Data, platform::Date,
                 Array, Dictionary, ObjectRef, SharedData>
        v_;
};

}  // namespace platform
