// PageStorage: a page's local storage, one store per origin (scheme, host and port), kept in the
// application container under Library/PageStorage so that it outlives the page view and the
// process. Each origin's store is one JSON file whose name is made from the origin with every
// character outside [A-Za-z0-9.-] written as "%XX" (so a page can never choose the path); very
// long origins end in a hash instead.
//
// The application holds the stores; a page process reads and writes its origin's store through
// its page view (docs/web-pages.md), which does so on the page connection's thread. So a store is
// safe to use from any thread: every call takes the store's lock, and a write saves the file before
// it returns. Page views of the same origin share one store while any of them lives.
// A store holds at most kPageStorageQuota bytes of keys and values; a write past it is refused.
// Keys are listed in byte order of the key.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/web/PageLinks.h"

namespace platform::ui::web {

inline constexpr size_t kPageStorageQuota = 5 * 1024 * 1024;

class PageStorage {
public:
    // The shared store of `origin`, read from its file on first use (any thread; the folder is the
    // current container's).
    static std::shared_ptr<PageStorage> forOrigin(const std::string& origin);
    // The folder of the stores in the current container.
    static std::string folder();

    std::optional<std::string> item(const std::string& key) const;
    // False when the store would grow past the quota (nothing changes then).
    bool setItem(const std::string& key, const std::string& value);
    void removeItem(const std::string& key);
    void clear();
    std::optional<std::string> key(size_t index) const;
    size_t length() const;

    explicit PageStorage(std::string path);

private:
    void saveLocked() const;

    mutable std::mutex mutex_;
    std::string path_;
    std::map<std::string, std::string> items_;
    size_t bytes_ = 0;
};

}  // namespace platform::ui::web
