// NotificationCenter: the process-wide notification bus.
//
// Posting is synchronous: `post` calls every matching observer on the posting thread, one after
// another in the order they registered, and returns when all have returned. A block observer
// registered with a queue runs on that queue instead, and the poster waits for it (inline when the
// poster already runs on that queue, or on the main thread for the main queue).
//
// Matching: an observer registered with a name receives only notifications of that name (an empty
// name: every name); registered with a sender object, only notifications whose object is that
// sender (null: any sender).
//
// Lifetime: method observers are held weakly; an observer that is gone is skipped and forgotten.
// Block observers are held by the center until `removeObserver(token)`.
//
// Concurrency: observers may be added and removed from any thread, also from inside a callback
// while a post is in progress. An observer added during a post does not receive that post; one
// removed during a post before its turn is not called.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace platform {

class DispatchQueue;

class Notification {
public:
    Notification() = default;
    Notification(std::string name, std::shared_ptr<Object> object = nullptr, Value::Dictionary userInfo = {})
        : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {}

    const std::string& name() const { return name_; }
    const std::shared_ptr<Object>& object() const { return object_; }
    const Value::Dictionary& userInfo() const { return userInfo_; }
    // userInfo()[key], or a null Value.
    const Value& userInfoValue(std::string_view key) const;

private:
    std::string name_;
    std::shared_ptr<Object> object_;
    Value::Dictionary userInfo_;
};

// The handle of a block observer (pass it to removeObserver).
class NotificationObserver {
public:
    virtual ~NotificationObserver() = default;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Method observer: calls (observer.*method)(notification); `observer` is held weakly.
    template <class T>
    void addObserver(const std::shared_ptr<T>& observer, void (T::*method)(const Notification&),
                     std::string name, const std::shared_ptr<Object>& sender = nullptr) {
        std::weak_ptr<T> weak = observer;
        addObserverEntry(
            observer.get(), std::weak_ptr<void>(observer),
            [weak, method](const Notification& n) {
                if (auto strong = weak.lock()) ((*strong).*method)(n);
            },
            std::move(name), sender);
    }
    // Block observer; `queue` null means the posting thread. Returns the handle to remove it with.
    std::shared_ptr<NotificationObserver> addObserver(std::string name, const std::shared_ptr<Object>& sender,
                                                      std::shared_ptr<DispatchQueue> queue, Block block);

    // Removes every registration of `observer` (a method observer's object or a block handle).
    void removeObserver(const void* observer);
    void removeObserver(const std::shared_ptr<NotificationObserver>& token) { removeObserver(token.get()); }
    // Removes the registrations of `observer` for `name` (empty: any name) and `sender` (null: any).
    void removeObserver(const void* observer, std::string_view name, const Object* sender = nullptr);

    void post(const Notification& notification);
    void post(std::string name, std::shared_ptr<Object> sender = nullptr, Value::Dictionary userInfo = {});

    // Live registrations (tests and diagnostics).
    size_t observerCount() const;

private:
    void addObserverEntry(const void* identity, std::weak_ptr<void> liveness, Block call, std::string name,
                          const std::shared_ptr<Object>& sender);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
