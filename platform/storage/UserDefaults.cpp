/*
 * Keeps settings in a dictionary backed by a file and answers reads from it first, then from the
 * registered defaults held in memory. The typed getters go through objectForKey, which copies the
 * value out under the lock, and then convert that copy without the lock. Changes update the
 * dictionary and write it at once; a failed write leaves dirty_ set for synchronize. The shared
 * instance sits in a slot with a mutex of its own, apart from the mutex inside each instance.
 */
#include "platform/storage/UserDefaults.h"

#include <cctype>
#include <cstdlib>

#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

// A static inside a function is made on first use, so callers that run during static
// initialisation find it ready.
std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}

// Touch the slot only while holding standardMutex().
std::shared_ptr<UserDefaults>& standardSlot() {
    static std::shared_ptr<UserDefaults> slot;
    return slot;
}

std::string standardPath() {
    std::string name = Bundle::mainBundle()->bundleIdentifier();
    // The identifier becomes a file name, so an empty one, or one that would lead to another
    // folder, gives way to a fixed name.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") name = "quendle";
    return stringByAppendingPathComponent(AppContainer::current().preferencesPath(), name + ".plist");
}

// The platform reads texts as numbers by their leading decimal part: blanks, sign, digits, a
// fraction and an exponent (no hexadecimal, no "inf").
std::optional<double> numberFromText(const std::string& s) {
    // The prefix is measured by hand because strtod alone would also accept "0x10" and "inf". "
    // -3.5e2x" gives -350, ".5" gives 0.5, and "." gives nullopt.
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        return i > start;
    };
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool any = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        any = digits() || any;
    }
    if (!any) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        const size_t mark = i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // An 'e' without digits is not an exponent, so the cursor goes back to it: "2em" reads as
        // 2.
        if (!digits()) i = mark;
    }
    return std::strtod(s.substr(start, i - start).c_str(), nullptr);
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    const std::string path = standardPath();
    std::lock_guard lock(standardMutex());
    auto& slot = standardSlot();
    // Replacing the slot does not end the old instance for those who still hold its pointer; they
    // go on using the old path.
    if (!slot || slot->filePath() != path) slot = std::make_shared<UserDefaults>(path);
    return slot;
}

void UserDefaults::resetStandardUserDefaults() {
    std::lock_guard lock(standardMutex());
    standardSlot().reset();
}

UserDefaults::UserDefaults(std::string filePath) : values_(std::move(filePath), "UserDefaults") {
    std::lock_guard lock(mutex_);
    values_.load();
}

// The pointer leads into values_ or registered_, so it holds only while mutex_ is kept; callers
// copy the value before unlocking. Loading first gives a file that could not be read earlier
// another chance.
const Value* UserDefaults::find(std::string_view key) const {
    values_.load();
    if (const Value* v = values_.find(key)) return v;
    if (auto it = registered_.find(key); it != registered_.end()) return &it->second;
    return nullptr;
}

Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Value* v = find(key);
    return v ? *v : Value();
}

// dirty_ records whether memory is ahead of the file, which is what synchronize() goes by.
bool UserDefaults::persist(Error* error) {
    if (!values_.write(error)) {
        dirty_ = true;
        return false;
    }
    dirty_ = false;
    return true;
}

bool UserDefaults::setObject(const Value& value, std::string_view key) {
    if (value.isNull()) {
        // Must come before the lock below: removeObjectForKey takes the same mutex, which is not
        // recursive.
        removeObjectForKey(key);
        return true;
    }
    // Only what a property list can hold is accepted, so that the file always writes.
    if (!PropertyList::dataWithPropertyList(Value(Value::Array{value}), PropertyListFormat::Binary)) return false;
    // The key is tried separately, paired with a harmless 0. Both trials run before the lock is
    // taken, so encoding a large value does not hold up other threads.
    if (!PropertyList::dataWithPropertyList(Value(Value::Dictionary{{std::string(key), Value(0)}}),
                                            PropertyListFormat::Binary)) {
        return false;
    }
    std::lock_guard lock(mutex_);
    values_.load();
    values_.set(std::string(key), value);
    // A failed write does not change the result: the value is set in memory, and dirty_ remembers
    // that the file lacks it.
    persist(nullptr);
    return true;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    // A missing key means there is nothing to do only if the file has been read. Otherwise the key
    // may still be in the file, so the removal goes ahead.
    if (values_.load() && !values_.find(key)) return;
    values_.remove(key);
    persist(nullptr);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const Value v = objectForKey(key);
    if (v.isString()) return *v.stringIf();
    if (v.isNumber()) return v.description();
    return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    const Value v = objectForKey(key);
    if (v.isNumber()) return v.asDouble().value_or(0) != 0;
    if (auto s = v.stringIf()) {
        // "YES", "True", "1" and "0.5" are true; "no", "0" and an empty text are false.
        std::string lower;
        for (char c : *s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "yes" || lower == "true") return true;
        return numberFromText(*s).value_or(0) != 0;
    }
    return false;
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
    const Value v = objectForKey(key);
    if (v.isNumber()) return v.asInt64().value_or(0);
    if (auto s = v.stringIf()) {
        // The text passes through a double, which holds whole numbers exactly up to 2^53.
        if (auto d = numberFromText(*s)) return Value(*d).asInt64().value_or(0);
    }
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    const Value v = objectForKey(key);
    if (v.isNumber()) return v.asDouble().value_or(0);
    if (auto s = v.stringIf()) return numberFromText(*s).value_or(0);
    return 0;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    const Value v = objectForKey(key);
    // The pointer leads into the local v, so the contents are copied into the result before v goes
    // away.
    if (auto d = v.dataIf()) return *d;
    return std::nullopt;
}

std::optional<Value::Array> UserDefaults::arrayForKey(std::string_view key) const {
    const Value v = objectForKey(key);
    if (auto a = v.arrayIf()) return *a;
    return std::nullopt;
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    const Value v = objectForKey(key);
    if (auto d = v.dictionaryIf()) return *d;
    return std::nullopt;
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    // A later registration replaces an earlier one key by key. Nothing is written and dirty_ stays
    // as it is, since these values live in memory only.
    for (const auto& [k, v] : defaults) registered_.insert_or_assign(k, v);
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    values_.load();
    // Starting from the registered values and laying the stored ones over them gives the same
    // precedence as find().
    Value::Dictionary out = registered_;
    for (const auto& [k, v] : values_.values()) out.insert_or_assign(k, v);
    return out;
}

bool UserDefaults::synchronize(Error* error) {
    std::lock_guard lock(mutex_);
    if (!dirty_) return true;
    return persist(error);
}

}  // namespace platform
