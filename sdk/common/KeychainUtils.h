// The keychain helper that the crash and the analytics SDKs share, over the platform keychain's
// generic-password items (account = the user name, label = the service). Both SDKs read each
// other's items, so one implementation keeps their rules the same. Errors in
// "CRIXKeychainUtilsErrorDomain": -2000 a missing argument, -1999 an item without data, else the
// keychain's status.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Error.h"

namespace sdkcommon {

class KeychainUtils {
public:
    static constexpr const char* kErrorDomain = "CRIXKeychainUtilsErrorDomain";
    static constexpr long long kMissingArgument = -2000;
    static constexpr long long kNoData = -1999;

    // nullopt without an item (no error) or on an error.
    static std::optional<std::string> getPasswordForUsername(const std::optional<std::string>& username,
                                                             const std::optional<std::string>& service,
                                                             std::optional<platform::Error>* error);
    // Adds the item, or replaces a different value when `updateExisting`; an item without data is
    // removed first and written afresh.
    static bool storeUsername(const std::optional<std::string>& username, const std::optional<std::string>& password,
                              const std::optional<std::string>& service, bool updateExisting,
                              std::optional<platform::Error>* error);
    static bool deleteItemForUsername(const std::optional<std::string>& username,
                                      const std::optional<std::string>& service,
                                      std::optional<platform::Error>* error);
};

}  // namespace sdkcommon
