// UserDefaults: the application's small persisted settings, a dictionary of property-list values
// kept in <container>/Library/Preferences/<bundle identifier>.plist (binary). Every change is
// written at once, atomically, so a crash loses nothing that a setter has returned from; a write
// that fails is retried by the next change or by synchronize(). Registered defaults answer for
// keys that were never set and are never stored.
//
// The file follows the kept-file rule (platform/storage/KeptDictionary.h): one that cannot be read
// now (no free descriptor, an I/O error) is left in place with a line and read again at the next
// call; until then nothing is written over it, and what is set meanwhile is laid over its values
// once it reads. A file that does not read as a dictionary, or anything else standing where the
// file belongs, is moved aside with a line; the defaults then start empty.
//
// Thread-safe: any thread may read and write.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/KeptDictionary.h"

namespace platform {

class UserDefaults {
public:
    // The application's defaults in the current container, made on first use. When the current
    // container changes (tests), the next call opens the new container's file.
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    static void resetStandardUserDefaults();

    // Defaults stored in the given property-list file; its folder is made when needed.
    explicit UserDefaults(std::string filePath);

    const std::string& filePath() const { return values_.path(); }

    // The stored value, else the registered one; a null Value when neither exists.
    Value objectForKey(std::string_view key) const;
    // Stores a property-list value (a null Value removes the key). False, with nothing stored,
    // when the value has no property-list form (null inside containers, object references,
    // strings that are not UTF-8 or hold NUL characters).
    bool setObject(const Value& value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Typed reads with the platform's conversions: numbers convert between kinds; texts read as
    // numbers by their leading digits and as booleans when they say YES/true or a non-zero number.
    std::optional<std::string> stringForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }
    std::optional<Data> dataForKey(std::string_view key) const;
    std::optional<Value::Array> arrayForKey(std::string_view key) const;
    std::optional<Value::Dictionary> dictionaryForKey(std::string_view key) const;

    void setBool(bool value, std::string_view key) { setObject(Value(value), key); }
    void setInteger(int64_t value, std::string_view key) { setObject(Value(value), key); }
    void setDouble(double value, std::string_view key) { setObject(Value(value), key); }
    void setFloat(float value, std::string_view key) { setObject(Value(value), key); }

    // Values that answer for keys never set; merged into the earlier registrations.
    void registerDefaults(const Value::Dictionary& defaults);
    // Stored values over registered ones.
    Value::Dictionary dictionaryRepresentation() const;

    // Writes what is not yet on the disk; false (with the error) when the write fails.
    bool synchronize(Error* error = nullptr);

private:
    const Value* find(std::string_view key) const;  // caller holds mutex_
    bool persist(Error* error);                     // caller holds mutex_

    mutable std::mutex mutex_;
    mutable KeptDictionary values_;
    Value::Dictionary registered_;
    bool dirty_ = false;
};

}  // namespace platform
