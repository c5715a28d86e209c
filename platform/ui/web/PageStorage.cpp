#include "platform/ui/web/PageStorage.h"

#include <nlohmann/json.hpp>

#include "platform/console/Console.h"
#include "platform/core/Error.h"
#include "platform/net/Url.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/web/PageReader.h"

namespace platform::ui::web {

namespace {

constexpr size_t kMaxFileNameBytes = 180;

std::string hex64(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 15];
    return out;
}

}  // namespace

std::optional<std::string> originOf(std::string_view url) {
    const std::string scheme = schemeOf(url);
    if (scheme == "file") return std::string("file://");
    if (scheme != "http" && scheme != "https") return std::nullopt;
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host().empty()) return std::nullopt;
    std::string host = parsed->host();
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string origin = scheme + "://" + host;
    if (auto port = parsed->port(); port && *port != (scheme == "https" ? 443 : 80))
        origin += ":" + std::to_string(*port);
    return origin;
}

std::string storageFileName(std::string_view origin) {
    static const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (unsigned char c : origin) {
        if (std::isalnum(c) || c == '.' || c == '-') {
            name.push_back(static_cast<char>(c));
        } else {
            name.push_back('%');
            name.push_back(digits[c >> 4]);
            name.push_back(digits[c & 15]);
        }
    }
    if (name.size() > kMaxFileNameBytes) {
        // FNV-1a: stable from run to run, unlike std::hash.
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : origin) hash = (hash ^ c) * 1099511628211ull;
        name = name.substr(0, kMaxFileNameBytes - 17) + "~" + hex64(hash);
    }
    // Every name holds an escaped ":" or a hash, so it is never "." or "..".
    return name + ".json";
}

std::string PageStorage::folder() {
    return stringByAppendingPathComponent(AppContainer::current().libraryPath(), "PageStorage");
}

std::shared_ptr<PageStorage> PageStorage::forOrigin(const std::string& origin) {
    static std::map<std::string, std::weak_ptr<PageStorage>> open;
    const std::string path = stringByAppendingPathComponent(folder(), storageFileName(origin));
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
    if (!json.is_object()) {
        Console::log("page storage: unreadable store " + lastPathComponent(path_) + " starts empty");
        return;
    }
    for (auto& [key, value] : json.items()) {
        if (!value.is_string()) continue;
        const auto& text = value.get_ref<const std::string&>();
        if (bytes_ + key.size() + text.size() > kPageStorageQuota) break;
        bytes_ += key.size() + text.size();
        items_[key] = text;
    }
}

const std::string* PageStorage::item(const std::string& key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
}

bool PageStorage::setItem(const std::string& key, const std::string& value) {
    auto it = items_.find(key);
    const size_t old = it == items_.end() ? 0 : key.size() + it->second.size();
    if (bytes_ - old + key.size() + value.size() > kPageStorageQuota) return false;
    if (it != items_.end() && it->second == value) return true;
    bytes_ = bytes_ - old + key.size() + value.size();
    items_[key] = value;
    save();
    return true;
}

void PageStorage::removeItem(const std::string& key) {
    auto it = items_.find(key);
    if (it == items_.end()) return;
    bytes_ -= key.size() + it->second.size();
    items_.erase(it);
    save();
}

void PageStorage::clear() {
    if (items_.empty()) return;
    items_.clear();
    bytes_ = 0;
    save();
}

const std::string* PageStorage::key(size_t index) const {
    if (index >= items_.size()) return nullptr;
    return &std::next(items_.begin(), static_cast<std::ptrdiff_t>(index))->first;
}

void PageStorage::save() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : items_) json[key] = value;
    // Pages may store any bytes; invalid UTF-8 is replaced rather than failing the write.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Error error;
    if (!createDirectoryAtPath(stringByDeletingLastPathComponent(path_), true, &error) || !writeFileAtomically(path_, std::string_view(text), &error, 0600))
        Console::log("page storage: could not write " + lastPathComponent(path_));
}

}  // namespace platform::ui::web
