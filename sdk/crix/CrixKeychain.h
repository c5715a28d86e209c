// The crash SDK's keychain helper over the platform keychain's generic-password items (account =
// the user name). Errors in "CRIXKeychainUtilsErrorDomain": -2000 a missing argument, -1999 an
// item without data, else the keychain's status.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Error.h"

namespace crixsdk {

class CrixKeychainUtils {
public:
    static constexpr const char* kErrorDomain = "CRIXKeychainUtilsErrorDomain";
    static constexpr long long kMissingArgument = -2000;
    static constexpr long long kNoData = -1999;

    // nullopt without an item (no error) or on an error.
    static std::optional<std::string> getPasswordForUsername(const std::optional<std::string>& username,
                                                             const std::optional<std::string>& service,
                                                             std::optional<platform::Error>* error);
    static bool storeUsername(const std::optional<std::string>& username, const std::optional<std::string>& password,
                              const std::optional<std::string>& service, bool updateExisting,
                              std::optional<platform::Error>* error);
    static bool deleteItemForUsername(const std::optional<std::string>& username,
                                      const std::optional<std::string>& service,
                                      std::optional<platform::Error>* error);
};

}  // namespace crixsdk
