// Keychain: the platform's store of generic-password items, each found by its service and account
// and holding a value (bytes) and a label. The system keeps it apart from the application's own
// folders: here <container>/System/Keychain/, readable by its owner only.
//
// Values are never stored in the clear: each is sealed with AES-256-GCM under a random key kept in
// a file of its own beside the items (so copies of the item file reveal nothing), bound to its
// service and account. A value that does not open (damaged file, wrong key) reads as kDecode.
// Nothing here logs a value.
//
// A key file that is not a key, an item file that is not a list of items, or a folder standing where
// either belongs, is moved aside once with a console line (platform/storage/KeptFile.h) when the
// keychain next reads its files; the items sealed under a damaged key go aside with it. The keychain
// then starts afresh, so an add succeeds again and no launch meets the same damage twice.
//
// Results are the platform's status codes. Thread-safe; every call reads the file afresh, so
// several Keychain objects over one folder (or processes) see each other's items.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace platform {

class Keychain {
public:
    static constexpr int32_t kSuccess = 0;
    static constexpr int32_t kParam = -50;
    static constexpr int32_t kIO = -36;
    static constexpr int32_t kDuplicateItem = -25299;
    static constexpr int32_t kItemNotFound = -25300;
    static constexpr int32_t kDecode = -26275;

    // The keychain of the current container (a new one when the container changes).
    static std::shared_ptr<Keychain> shared();

    // A keychain kept in the given folder (made when needed).
    explicit Keychain(std::string folder);
    const std::string& folder() const { return folder_; }

    // kDuplicateItem when an item with this service and account exists.
    int32_t addGenericPassword(std::string_view service, std::string_view account, const Data& value,
                               std::string_view label = {});
    int32_t copyGenericPassword(std::string_view service, std::string_view account, Data* value) const;
    int32_t updateGenericPassword(std::string_view service, std::string_view account, const Data& value);
    int32_t deleteGenericPassword(std::string_view service, std::string_view account);

private:
    // Reads the key and the items (either may be missing); a damaged file is moved aside first
    // (see above). kIO when a file could not be read now or damage could not be moved aside: the
    // call then fails and nothing is written. Caller holds mutex_.
    int32_t load(Value::Array& items, std::optional<Data>& key) const;
    // A new random key, written to its file.
    bool makeKey(Data& key) const;
    int32_t store(const Value::Array& items) const;

    std::string folder_;
    mutable std::mutex mutex_;
};

}  // namespace platform
