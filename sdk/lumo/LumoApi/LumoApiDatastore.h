// LumoApiDatastore: the messaging half's shared registry of identifiers (scheme, app id, open id,
// display name, account number, web token), written by the registrations the session makes and
// read by the usage reports. Each field is empty (null) until set.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace lumo {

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
