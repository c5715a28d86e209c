/*
 * Reads, stores and deletes keychain passwords found by service and username, and reports failures
 * as errors in one domain. Storing reads first, then adds, updates or leaves the item alone.
 * `error` may be null; once the arguments are present it is cleared or overwritten, so an old
 * error does not survive a successful call.
 */
#include "sdk/common/KeychainUtils.h"

#include "platform/storage/Keychain.h"

namespace sdkcommon {

namespace {
void fail(std::optional<platform::Error>* error, long long code) {
    if (error) *error = platform::Error(KeychainUtils::kErrorDomain, code);
}
}  // namespace

std::optional<std::string> KeychainUtils::getPasswordForUsername(const std::optional<std::string>& username,
                                                                     const std::optional<std::string>& service,
                                                                     std::optional<platform::Error>* error) {
    if (!username || !service) {
        fail(error, kMissingArgument);
        return std::nullopt;
    }
    if (error) error->reset();
    platform::Data data;
    const int32_t status = platform::Keychain::shared()->copyGenericPassword(*service, *username, &data);
    // A missing item gives no value and no error; storeUsername relies on this to tell "add a new
    // item" from "the read failed".
    if (status == platform::Keychain::kItemNotFound) return std::nullopt;
    if (status != platform::Keychain::kSuccess) {
        fail(error, status);
        return std::nullopt;
    }
    // An item without data is an error, not an empty password.
    if (data.empty()) {
        fail(error, kNoData);
        return std::nullopt;
    }
    return std::string(data.begin(), data.end());
}

bool KeychainUtils::storeUsername(const std::optional<std::string>& username,
                                      const std::optional<std::string>& password,
                                      const std::optional<std::string>& service, bool updateExisting,
                                      std::optional<platform::Error>* error) {
    if (!username || !password || !service) {
        fail(error, kMissingArgument);
        return false;
    }
    std::optional<platform::Error> readError;
    const auto existing = getPasswordForUsername(username, service, &readError);
    // An item without data is deleted so that the add below does not meet an existing one. If the
    // delete fails, its error lands in readError and ends the call.
    if (readError && readError->code() == kNoData) {
        readError.reset();
        deleteItemForUsername(username, service, &readError);
    }
    if (readError) {
        if (error) *error = readError;
        return false;
    }
    if (error) error->reset();
    auto keychain = platform::Keychain::shared();
    const platform::Data bytes(password->begin(), password->end());
    int32_t status = platform::Keychain::kSuccess;
    // True does not always mean that `password` was written: with "a" stored, "b" given and
    // updateExisting false, "a" stays and the result is true.
    if (!existing)
        status = keychain->addGenericPassword(*service, *username, bytes, *service);
    else if (*existing == *password || !updateExisting)
        return true;
    else
        status = keychain->updateGenericPassword(*service, *username, bytes);
    if (status != platform::Keychain::kSuccess) {
        fail(error, status);
        return false;
    }
    return true;
}

bool KeychainUtils::deleteItemForUsername(const std::optional<std::string>& username,
                                              const std::optional<std::string>& service,
                                              std::optional<platform::Error>* error) {
    if (!username || !service) {
        fail(error, kMissingArgument);
        return false;
    }
    if (error) error->reset();
    const int32_t status = platform::Keychain::shared()->deleteGenericPassword(*service, *username);
    // Unlike in the read, kItemNotFound counts as a failure here.
    if (status != platform::Keychain::kSuccess) {
        fail(error, status);
        return false;
    }
    return true;
}

}  // namespace sdkcommon
