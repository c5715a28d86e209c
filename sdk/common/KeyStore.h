// An SDK's key store: a small property-list dictionary of identifiers, versions and day stamps,
// kept under the kept-file rule (platform/storage/KeptDictionary.h). It is read at its first use,
// and again at each use while it cannot be read; what is set meanwhile is kept in memory and
// written over the file's values once it reads, never in place of them.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/storage/KeptDictionary.h"

namespace sdkcommon {

class KeyStore {
public:
    // `where` names the file at first use (so that the SDK's folder is made only then); `store`
    // names it in the lines, which carry `tag` (such as "CRIX <ERROR>: ").
    KeyStore(std::function<std::string()> where, std::string store, std::string tag);

    std::optional<platform::Value> get(const std::string& key);
    // In memory only.
    void set(const std::string& key, platform::Value value);
    void unset(const std::string& key);
    // Set and written.
    void persist(const std::string& key, platform::Value value);
    void persistAll();
    // Another file from now on (what is held goes over its values).
    void setPath(const std::string& path);

private:
    platform::KeptDictionary& file();  // caller holds mutex_

    std::recursive_mutex mutex_;
    std::function<std::string()> where_;
    std::string store_, tag_;
    std::optional<platform::KeptDictionary> file_;
};

}  // namespace sdkcommon
