// PageStorage: a page's local storage, one store per origin (scheme, host and port), kept in the
// application container under Library/PageStorage so that it outlives the page view and the
// process. Each origin's store is one JSON file whose name is made from the origin with every
// character outside [A-Za-z0-9.-] written as "%XX" (so a page can never choose the path); very
// long origins end in a hash instead.
//
// Page views of the same origin share one store while any of them lives (main thread only).
// A store holds at most kPageStorageQuota bytes of keys and values; a write past it is refused.
// Keys are listed in byte order of the key.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui::web {

inline constexpr size_t kPageStorageQuota = 5 * 1024 * 1024;

// "scheme://host[:port]" of a link (the port only when it is not the scheme's default); nullopt
// for links without a host of their own (about:, data:, javascript:...). "file:" links share the
// origin "file://".
std::optional<std::string> originOf(std::string_view url);

// The file name of an origin's store (no folder).
std::string storageFileName(std::string_view origin);

class PageStorage {
public:
    // The shared store of `origin`, read from its file on first use.
    static std::shared_ptr<PageStorage> forOrigin(const std::string& origin);
    // The folder of the stores in the current container.
    static std::string folder();

    // Null when the key has no item. The pointer lives until the store changes.
    const std::string* item(const std::string& key) const;
    // False when the store would grow past the quota (nothing changes then).
    bool setItem(const std::string& key, const std::string& value);
    void removeItem(const std::string& key);
    void clear();
    const std::string* key(size_t index) const;
    size_t length() const { return items_.size(); }

    explicit PageStorage(std::string path);

private:
    void save() const;

    std::string path_;
    std::map<std::string, std::string> items_;
    size_t bytes_ = 0;
};

}  // namespace platform::ui::web
