/*
 * Keeps an origin's key/value pairs in a map in memory and mirrors them to one JSON file.
 * forOrigin hands out the shared store, whose constructor fills the map from the file. Reads are
 * then answered from the map alone, while a change updates the map and the byte count together and
 * rewrites the file before the lock is released.
 */
#include "platform/ui/web/PageStorage.h"

#include <nlohmann/json.hpp>

#include "platform/console/Console.h"
#include "platform/core/Error.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/web/PageLinks.h"

namespace platform::ui::web {

std::string PageStorage::folder() {
    return stringByAppendingPathComponent(AppContainer::current().libraryPath(), "PageStorage");
}

std::shared_ptr<PageStorage> PageStorage::forOrigin(const std::string& origin) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<PageStorage>> open;
    const std::string path = stringByAppendingPathComponent(folder(), storageFileName(origin));
    std::lock_guard lock(mutex);
    // The lookup, the file read and the entry in the map happen under one lock, so two threads
    // opening an origin at once get the same store. The map holds weak pointers: a store goes with
    // its last user, and the next call reads its file again.
    if (auto store = open[path].lock()) return store;
    for (auto it = open.begin(); it != open.end();) it = it->second.expired() ? open.erase(it) : std::next(it);
    auto store = std::make_shared<PageStorage>(path);
    open[path] = store;
    return store;
}

PageStorage::PageStorage(std::string path) : path_(std::move(path)) {
    auto data = readFile(path_, nullptr, kPageStorageQuota * 8);
    if (!data) return;
    auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    // Malformed JSON lands here too: parsing without exceptions gives a discarded value, which is
    // not an object.
    if (!json.is_object()) {
        Console::log("page storage: unreadable store " + lastPathComponent(path_) + " starts empty");
        return;
    }
    for (auto& [key, value] : json.items()) {
        if (!value.is_string()) continue;
        const auto& text = value.get_ref<const std::string&>();
        // The first entry that would pass the quota ends the reading. It and the entries after it
        // leave the file at the next save.
        if (bytes_ + key.size() + text.size() > kPageStorageQuota) break;
        bytes_ += key.size() + text.size();
        items_[key] = text;
    }
}

std::optional<std::string> PageStorage::item(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool PageStorage::setItem(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    // What the entry already counts is taken off first: replacing "xyz" under "a" with "hello"
    // turns 4 bytes into 6, so the total grows by 2.
    const size_t old = it == items_.end() ? 0 : key.size() + it->second.size();
    if (bytes_ - old + key.size() + value.size() > kPageStorageQuota) return false;
    // An unchanged value costs no file write.
    if (it != items_.end() && it->second == value) return true;
    bytes_ = bytes_ - old + key.size() + value.size();
    items_[key] = value;
    saveLocked();
    return true;
}

void PageStorage::removeItem(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return;
    bytes_ -= key.size() + it->second.size();
    items_.erase(it);
    saveLocked();
}

void PageStorage::clear() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return;
    items_.clear();
    bytes_ = 0;
    saveLocked();
}

std::optional<std::string> PageStorage::key(size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= items_.size()) return std::nullopt;
    // Walks the map from its start. An index holds only until a key is added or removed.
    return std::next(items_.begin(), static_cast<std::ptrdiff_t>(index))->first;
}

size_t PageStorage::length() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

// The caller holds mutex_, which is not recursive, so nothing here may call a locking method. A
// failed write is only logged; the map keeps its items, and the next save writes them all again.
void PageStorage::saveLocked() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : items_) json[key] = value;
    // Pages may store any bytes; invalid UTF-8 is replaced rather than failing the write.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Error error;
    if (!createDirectoryAtPath(stringByDeletingLastPathComponent(path_), true, &error) || !writeFileAtomically(path_, std::string_view(text), &error, 0600))
        Console::log("page storage: could not write " + lastPathComponent(path_));
}

}  // namespace platform::ui::web
