// LumoApiDatastore: the messaging half's shared registry of identifiers (scheme, app id, open id,
// display name, account number, web token), written by the registrations the session makes and
// read by the usage reports and the share path. Each field is empty (null) until set.
//
// It is also the facade over the named pasteboards the messenger reads (the plug-in registry, the
// large data of a share, the archived message); those operations are built with the share half
// (LumoPasteboard.cpp) and answer 0 for success and -1 for failure.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace lumo {

class LumoPluginMetadata;
class LumoApiMessage;
class LumoApiAdItem;

class LumoApiDatastore {
public:
    static LumoApiDatastore& instance();

    std::optional<std::string> scheme() const { return get(scheme_); }
    void setScheme(std::optional<std::string> v) { set(scheme_, std::move(v)); }
    std::optional<std::string> appId() const { return get(appId_); }
    void setAppId(std::optional<std::string> v) { set(appId_, std::move(v)); }
    std::optional<std::string> openId() const { return get(openId_); }
    void setOpenId(std::optional<std::string> v) { set(openId_, std::move(v)); }
    std::optional<std::string> appName() const { return get(appName_); }
    void setAppName(std::optional<std::string> v) { set(appName_, std::move(v)); }
    std::optional<std::string> uin() const { return get(uin_); }
    void setUin(std::optional<std::string> v) { set(uin_, std::move(v)); }
    std::optional<std::string> webviewToken() const { return get(webviewToken_); }
    void setWebviewToken(std::optional<std::string> v) { set(webviewToken_, std::move(v)); }

    void resetForTesting();

    static constexpr const char* kRegistryBoard = "com.kavrin.mlumo.api.registerAppPlugin";
    static constexpr const char* kLargeDataBoard = "com.kavrin.mlumo.api.apiLargeData";
    static constexpr const char* kMessageBoard = "com.kavrin.mlumo.api.apiMessage";
    static constexpr const char* kAdItemsBoard = "com.kavrin.mlumo.api.aditems";

    // Replaces the record of the same bundle identifier in the registry, else appends it.
    int registerWithMetadata(const std::shared_ptr<LumoPluginMetadata>& metadata);
    // Replaces the ad-items pasteboard's list with `items`, in order.
    int setAdItemArray(const std::vector<std::shared_ptr<LumoApiAdItem>>& items);
    // The ad-items pasteboard's list (nullptr for an item that does not read); nullopt when none.
    std::optional<std::vector<std::shared_ptr<LumoApiAdItem>>> getAdItemArray();
    int setApiMessage(const std::shared_ptr<LumoApiMessage>& message);
    std::shared_ptr<LumoApiMessage> getApiMessage();
    void clearApiMessage();
    // A dictionary of "previewimagedata", "file_data" and "image_data_list"; a null value clears.
    // It goes to the general pasteboard when the messenger reads it there.
    int setApiLargeData(platform::Value dictionary);
    platform::Value getApiLargeData();
    platform::Value getApiLargeDataByGeneralPastboard();
    void clearApiLargeData();
    // True when the messenger answers "mlumoopensdkapiV2://" (it then reads the general pasteboard).
    static bool isLumoSupportApiGeneralPastboard();

private:
    std::optional<std::string> get(const std::optional<std::string>& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }
    void set(std::optional<std::string>& field, std::optional<std::string> v) {
        std::lock_guard lock(mutex_);
        field = std::move(v);
    }

    mutable std::mutex mutex_;
    std::optional<std::string> scheme_, appId_, openId_, appName_, uin_, webviewToken_;
};

}  // namespace lumo
