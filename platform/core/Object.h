// Object: the base of every type with identity (held by std::shared_ptr).
//
// It offers what the platform gives every object:
//   - attached values: named slots set from outside the class (one slot per name, absent until
//     set); a slot holds any copyable C++ value (a Value, a callable, a flag, a time stamp);
//   - observable properties: observers register for a key and are told of each change, with the
//     new and/or old value and optionally the initial value at registration. Observers are held
//     weakly and are called synchronously on the thread that makes the change. A class publishes a
//     property in one of two forms: `setAndNotify` (observers hear every assignment, also of an
//     equal value) or `setAndNotifyIfChanged` (observers hear only real changes);
//   - identity for notification senders, delegate sets (WeakSet) and cancellation keys.
//
// Thread-safety: every member may be called from any thread. Observer callbacks run without any
// internal lock held, so they may add or remove observers, including themselves.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

// Options of an observation; combine with `|`.
enum class ObservingOptions : unsigned {
    None = 0,
    New = 1,      // the change carries the new value
    Old = 2,      // the change carries the old value
    Initial = 4,  // the observer is called once at registration with the current value as "new"
    Prior = 8,    // the observer is also called before each change (isPrior set, old value only)
};
constexpr ObservingOptions operator|(ObservingOptions a, ObservingOptions b) {
    return static_cast<ObservingOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool operator&(ObservingOptions a, ObservingOptions b) {
    return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0;
}

// One change as an observer sees it. Values are present only when the options asked for them.
struct KeyValueChange {
    std::string key;
    std::optional<Value> newValue;
    std::optional<Value> oldValue;
    bool isPrior = false;    // called before the change (ObservingOptions::Prior)
    bool isInitial = false;  // the call made at registration (ObservingOptions::Initial)
};

class Object;

// Keeps a block observation alive; destroying it (or calling invalidate) ends the observation.
class KeyValueObservation {
public:
    virtual ~KeyValueObservation() = default;
    virtual void invalidate() = 0;
};

class Object : public std::enable_shared_from_this<Object> {
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // ---------------------------------------------------------------- attached values
    // Stores `value` under `name`, replacing what was there; observers of the key `name` are told
    // before and after (new and old values are reported when the slot holds Values).
    template <class T>
    void setAttached(std::string_view name, T value) {
        setAttachedAny(name, std::any(std::move(value)));
    }
    // The value under `name` when the slot exists and holds a T; nullopt otherwise.
    template <class T>
    std::optional<T> attached(std::string_view name) const {
        std::any slot = attachedAny(name);
        if (const T* p = std::any_cast<T>(&slot)) return *p;
        return std::nullopt;
    }
    bool hasAttached(std::string_view name) const;
    // Empties the slot (observers are told, as for a set).
    void removeAttached(std::string_view name);
    // The slot as a Value (null when absent or not holding a Value).
    Value attachedValue(std::string_view name) const;

    // ---------------------------------------------------------------- observable properties
    // Registers `observer` for changes of `key`; its observeValueForKey is called with `context`.
    // The observer is held weakly: one that is gone is skipped and forgotten. Registering the same
    // (observer, key, context) twice makes two registrations, as on the platform.
    void addObserver(const std::shared_ptr<Object>& observer, std::string key, ObservingOptions options,
                     void* context = nullptr);
    // Removes one registration of (observer, key) — the one with `context` when given. Returns
    // false when there was none (callers that do not care ignore it; nothing is thrown).
    bool removeObserver(const Object* observer, std::string_view key);
    bool removeObserver(const Object* observer, std::string_view key, void* context);
    // Block form: the observation lasts while the returned handle lives.
    [[nodiscard]] std::shared_ptr<KeyValueObservation> observe(
        std::string key, ObservingOptions options,
        std::function<void(Object& object, const KeyValueChange&)> block);

    // Called on an observer for each change it registered for. Default: nothing.
    virtual void observeValueForKey(const std::string& key, Object& object, const KeyValueChange& change,
                                    void* context);

    // The current value of a published property, for Old/New/Initial values. Subclasses override
    // it for their properties; the default returns the attached Value of that name (or null).
    virtual Value valueForKey(std::string_view key) const;

    // Manual publishing: wrap a change in will/did. The old value is read with valueForKey at
    // "will", the new one at "did". Calls nest per key.
    void willChangeValueForKey(std::string_view key);
    void didChangeValueForKey(std::string_view key);

    // Assigns and tells observers on every assignment ("always notify").
    template <class T, class U>
    void setAndNotify(std::string_view key, T& field, U&& value) {
        willChangeValueForKey(key);
        field = std::forward<U>(value);
        didChangeValueForKey(key);
    }
    // Assigns and tells observers only when the value differs ("notify on change"). Returns
    // whether it changed.
    template <class T, class U>
    bool setAndNotifyIfChanged(std::string_view key, T& field, U&& value) {
        if (field == value) return false;
        setAndNotify(key, field, std::forward<U>(value));
        return true;
    }

    // Number of live registrations for `key` (tests and diagnostics).
    size_t observerCount(std::string_view key) const;

    // A short description for logs: "<ClassName: 0x...>".
    virtual std::string description() const;

private:
    struct Observation;
    struct Impl;
    void setAttachedAny(std::string_view name, std::any value);
    std::any attachedAny(std::string_view name) const;
    void notify(std::string_view key, bool prior, const std::optional<Value>& oldValue,
                const std::optional<Value>& newValue);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
