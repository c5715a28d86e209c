/*
 * Guards one property-list dictionary with a mutex and leaves reading and writing to
 * platform::KeptDictionary. The accessors reach it through file(), which creates it on first use;
 * set and unset stay in memory until persist or persistAll writes.
 */
#include "sdk/common/KeyStore.h"

#include "sdk/common/KeptDatabase.h"

namespace sdkcommon {

KeyStore::KeyStore(std::function<std::string()> where, std::string store, std::string tag)
    : where_(std::move(where)), store_(std::move(store)), tag_(std::move(tag)) {}

platform::KeptDictionary& KeyStore::file() {
    if (!file_)
        file_.emplace(where_(), store_, taggedLog(tag_),
                      platform::KeptDictionary::Options{platform::PropertyListFormat::XML, 0600, 1u << 20});
    // Runs on every access, not just after creation, so that a file that could not be read earlier
    // is tried again.
    file_->load();
    return *file_;
}

std::optional<platform::Value> KeyStore::get(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto* value = file().find(key);
    if (!value) return std::nullopt;
    // Copied under the lock, since the pointer refers to the shared dictionary.
    return *value;
}

void KeyStore::set(const std::string& key, platform::Value value) {
    std::lock_guard lock(mutex_);
    file().set(key, std::move(value));
}

void KeyStore::unset(const std::string& key) {
    std::lock_guard lock(mutex_);
    file().remove(key);
}

void KeyStore::persist(const std::string& key, platform::Value value) {
    std::lock_guard lock(mutex_);
    auto& f = file();
    f.set(key, std::move(value));
    f.write();
}

void KeyStore::persistAll() {
    std::lock_guard lock(mutex_);
    file().write();
}

void KeyStore::setPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (file_)
        file_->setPath(path);
    else
        where_ = [path] { return path; };
}

}  // namespace sdkcommon
