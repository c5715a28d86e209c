// Keyed archives in the platform's keyed-archiver format: a property list
//
//   { "$archiver" = "NSKeyedArchiver"; "$version" = 100000;
//     "$top" = { <top-level key> = UID; ... };
//     "$objects" = ( "$null", <object records, strings, numbers, data ...> ) }
//
// in which every object is an entry of "$objects", referred to by UID ({"CF$UID" = n}). An object
// record is a dictionary of its keyed values plus "$class", the UID of a class record
// {"$classname" = name; "$classes" = (name, superclasses...)}. Strings, numbers and data stand as
// themselves; arrays, dictionaries and dates as the platform's "NSArray", "NSDictionary" (and
// their mutable forms on reading) and "NSDate" records, so archives interchange with other
// applications on the phone.
//
// Archives arrive from outside (files, pasteboards of other applications), so decoding trusts
// nothing: every decode names the classes it accepts, a value of any other class or type is
// refused, and a damaged archive (truncated, not a property list, broken references, reference
// cycles, too deep or too large) is refused. A refusal sets an error on the unarchiver
// ("NSCocoaErrorDomain" 4864) and makes every later decode return its empty default; it never
// crashes or throws.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/PropertyList.h"

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be archived. A class T that can also be decoded provides, besides the
// members below,
//     static constexpr const char* kClassName = "...";              // its archived class name
//     static std::shared_ptr<T> initWithCoder(KeyedUnarchiver& coder);  // nullptr to refuse
class Coding {
public:
    virtual ~Coding() = default;
    // The class name written to the archive.
    virtual std::string classNameForArchiver() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // The class chain written as "$classes", most derived first.
    virtual std::vector<std::string> classHierarchyForArchiver() const { return {classNameForArchiver(), "NSObject"}; }
};

// The value classes that a decode accepts; they also bound what containers may hold.
enum class ArchiveClasses : unsigned {
    None = 0,
    String = 1 << 0,
    Number = 1 << 1,  // bool, integers and doubles
    Data = 1 << 2,
    Date = 1 << 3,
    Array = 1 << 4,
    Dictionary = 1 << 5,
    Null = 1 << 6,  // the null object inside containers
    PropertyList = String | Number | Data | Date | Array | Dictionary,
};
constexpr ArchiveClasses operator|(ArchiveClasses a, ArchiveClasses b) {
    return static_cast<ArchiveClasses>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(ArchiveClasses set, ArchiveClasses c) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(c)) != 0;
}

class KeyedArchiver {
public:
    static constexpr const char* kRootKey = "root";

    explicit KeyedArchiver(PropertyListFormat format = PropertyListFormat::Binary);
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // An archive whose "root" key holds the object or value; nullopt and an error when it cannot
    // be archived.
    // `rootKey` names the top-level key (peers that read "object" or another key choose theirs).
    static std::optional<Data> archivedDataWithRootObject(const Value& value, Error* error = nullptr,
                                                          std::string_view rootKey = kRootKey);
    // The same from a value the caller gives up: its strings and data move into the archive
    // rather than being copied (a share's megabytes of picture are copied once, into the bytes).
    static std::optional<Data> archivedDataWithRootObject(Value&& value, Error* error = nullptr,
                                                          std::string_view rootKey = kRootKey);
    static std::optional<Data> archivedDataWithRootObject(const std::shared_ptr<const Coding>& object,
                                                          Error* error = nullptr, std::string_view rootKey = kRootKey);

    // Keyed values of the object being encoded; at the top level they become "$top" entries.
    // Keys beginning with "$" are escaped with another "$" and come back as they were.
    void encodeBool(bool value, std::string_view key);
    void encodeInteger(int64_t value, std::string_view key);
    void encodeInt32(int32_t value, std::string_view key) { encodeInteger(value, key); }
    void encodeInt64(int64_t value, std::string_view key) { encodeInteger(value, key); }
    void encodeDouble(double value, std::string_view key);
    void encodeFloat(float value, std::string_view key) { encodeDouble(value, key); }
    // A value object: string, number, data, date, array, dictionary or null (the "$null" object).
    // Object references inside a Value have no archived form and fail the archive.
    void encodeObject(const Value& value, std::string_view key);
    // The same, moving the value's strings and data into the archive.
    void encodeObject(Value&& value, std::string_view key);
    // An archivable object; null writes "$null". The same object encoded twice is stored once.
    void encodeObject(const std::shared_ptr<const Coding>& object, std::string_view key);
    // An array of archivable objects ("NSArray" of their records).
    void encodeObjects(const std::vector<std::shared_ptr<const Coding>>& objects, std::string_view key);

    // Ends encoding: the archive's bytes, or nullopt and the first error met.
    std::optional<Data> finishEncoding(Error* error = nullptr);
    const std::optional<Error>& error() const { return error_; }

    // For a Coding implementation that cannot encode itself.
    void failWithError(const Error& error);

private:
    struct State;
    Value reference(uint64_t uid) const;
    // With `owned`, the value's strings and data are moved out of it; without, it is only read.
    uint64_t encodeValueObject(Value& value, int depth, bool owned);
    uint64_t encodeCodingObject(const std::shared_ptr<const Coding>& object);
    uint64_t classReference(const std::vector<std::string>& hierarchy);
    uint64_t append(Value object);
    void set(std::string_view key, Value value);
    void fail(const std::string& reason);

    PropertyListFormat format_;
    std::unique_ptr<State> state_;
    std::optional<Error> error_;
};

class KeyedUnarchiver {
public:
    static constexpr long long kReadCorruptError = 4864;
    static constexpr long long kValueNotFoundError = 4865;
    // Bounds against hostile archives.
    static constexpr int kMaxDepth = 256;
    static constexpr size_t kMaxDecodedValues = 1u << 18;

    // Opens an archive; nullptr and an error when the bytes are not a keyed archive at all.
    static std::unique_ptr<KeyedUnarchiver> forReadingWithData(std::span<const uint8_t> data, Error* error = nullptr);
    ~KeyedUnarchiver();

    // The root value of an archive made by archivedDataWithRootObject, accepting only `classes`.
    static std::optional<Value> unarchivedObjectOfClasses(std::span<const uint8_t> data, ArchiveClasses classes,
                                                          Error* error = nullptr,
                                                          std::string_view rootKey = KeyedArchiver::kRootKey);
    // The root object of an archive, which must be of class T. `substitutes`: see
    // setClassSubstitutes.
    template <class T>
    static std::shared_ptr<T> unarchivedObjectOfClass(std::span<const uint8_t> data, Error* error = nullptr,
                                                      std::string_view rootKey = KeyedArchiver::kRootKey,
                                                      std::vector<std::string> substitutes = {}) {
        auto coder = forReadingWithData(data, error);
        if (!coder) return nullptr;
        if (!substitutes.empty()) coder->setClassSubstitutes(std::move(substitutes));
        auto object = coder->decodeObjectOfClass<T>(rootKey);
        if (!object && !coder->error())
            coder->failWithError(notFound(rootKey));
        if (coder->error()) {
            if (error) *error = *coder->error();
            return nullptr;
        }
        return object;
    }

    bool containsValueForKey(std::string_view key) const;

    // Class substitution, for archives written by a program whose classes differ from ours: with
    // a list of the class names known here, a record whose class name is not in it is read as the
    // first class of its recorded chain ("$classes") that is; a record with none is refused.
    void setClassSubstitutes(std::vector<std::string> knownClassNames) { known_ = std::move(knownClassNames); }
    // The class name (after substitution) of the record being decoded; empty at the top level.
    const std::string& decodingClassName() const { return decodingClass_; }

    // Scalars: 0 / false when the key is absent; any number converts. Anything else is refused,
    // as is an integer that does not fit the asked width.
    bool decodeBoolForKey(std::string_view key);
    int64_t decodeIntegerForKey(std::string_view key);
    int64_t decodeInt64ForKey(std::string_view key) { return decodeIntegerForKey(key); }
    int32_t decodeInt32ForKey(std::string_view key);
    double decodeDoubleForKey(std::string_view key);
    float decodeFloatForKey(std::string_view key);

    // A value object of one of the classes; a null Value when absent or "$null".
    Value decodeObjectOfClassesForKey(ArchiveClasses classes, std::string_view key);
    // Shorthands: nullopt when absent or null.
    std::optional<std::string> decodeStringForKey(std::string_view key);
    std::optional<Data> decodeDataForKey(std::string_view key);

    // An archivable object of class T (exactly that class name); nullptr when absent or null.
    template <class T>
    std::shared_ptr<T> decodeObjectOfClass(std::string_view key) {
        static_assert(std::is_base_of_v<Coding, T>, "archived classes implement Coding");
        auto uid = referenceForKey(key);
        if (!uid || *uid == 0) return nullptr;
        return decodeCoding<T>(*uid);
    }
    // An array of archivable objects of class T.
    template <class T>
    std::vector<std::shared_ptr<T>> decodeArrayOfObjectsOfClass(std::string_view key) {
        std::vector<std::shared_ptr<T>> out;
        for (uint64_t uid : arrayReferencesForKey(key)) {
            auto object = decodeCoding<T>(uid);
            if (!object) return {};
            out.push_back(std::move(object));
        }
        return out;
    }

    // The first refusal met, if any.
    const std::optional<Error>& error() const { return error_; }
    // For initWithCoder: refuse the archive with a reason of the class's own.
    void failWithError(const Error& error);
    // Ends decoding; false when anything was refused.
    bool finishDecoding() const { return !error_; }

private:
    KeyedUnarchiver(Value::Array objects, Value::Dictionary top);
    static Error notFound(std::string_view key);

    template <class T>
    std::shared_ptr<T> decodeCoding(uint64_t uid) {
        if (error_) return nullptr;
        if (auto cached = cachedObject(uid)) {
            auto object = std::dynamic_pointer_cast<T>(cached);
            if (!object) fail("an object of another class is referenced again");
            return object;
        }
        bool subclasses = false;
        if constexpr (requires { T::kDecodesSubclasses; }) subclasses = T::kDecodesSubclasses;
        if (!enterObject(uid, T::kClassName, subclasses)) return nullptr;
        std::shared_ptr<T> object = T::initWithCoder(*this);
        if (!object && !error_) fail(std::string("the ") + T::kClassName + " record was refused");
        leaveObject(uid, error_ ? nullptr : object);
        return error_ ? nullptr : object;
    }

    const Value* lookup(std::string_view key) const;
    std::optional<uint64_t> referenceForKey(std::string_view key);
    std::vector<uint64_t> arrayReferencesForKey(std::string_view key);
    std::optional<uint64_t> referenceIn(const Value& value);
    std::optional<Value> numberForKey(std::string_view key);
    Value decodeValue(uint64_t uid, ArchiveClasses classes, int depth);
    std::string classNameOf(const Value& record);
    std::shared_ptr<Coding> cachedObject(uint64_t uid) const;
    // `subclasses`: a record whose class chain holds `className` is taken too (a T that reads
    // several recorded classes declares `static constexpr bool kDecodesSubclasses = true`).
    bool enterObject(uint64_t uid, const char* className, bool subclasses = false);
    std::vector<std::string> classChainOf(const Value& record);
    void leaveObject(uint64_t uid, std::shared_ptr<Coding> object);
    void fail(const std::string& reason);

    struct Frame {
        uint64_t uid;
        const Value::Dictionary* outer;
        std::string outerClass;
    };

    Value::Array objects_;
    Value::Dictionary top_;
    // The record whose keys are being decoded; nullptr at the top level.
    const Value::Dictionary* current_ = nullptr;
    std::vector<Frame> path_;  // records being decoded, outermost first
    std::map<uint64_t, std::shared_ptr<Coding>> decoded_;
    size_t decodedValues_ = 0;
    std::optional<Error> error_;
    std::vector<std::string> known_;
    std::string decodingClass_;
};

}  // namespace platform
