/*
 * Keeps the SDK's switches in one dictionary that starts from built-in values, is replaced by the
 * stored property list when that can be read, and is then overwritten key by key from server
 * replies. Each request parks its call in apiRequests_ under the sequence number, and the reply
 * handler takes it out again through acceptReply. Accepted values are saved at once, and the
 * resulting report switch is handed to VQDataReport. The app id has to be set before a request is
 * made, because it is read while the request is built.
 */
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"

#include "platform/core/Clock.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/PropertyList.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {
// Guards the creation and release of the shared pointer only; the object's own fields are not
// covered by it.
std::mutex gInstanceMutex;
std::shared_ptr<ConfigManager> gInstance;
}  // namespace

std::shared_ptr<ConfigManager> ConfigManager::GetInstance() {
    std::lock_guard lock(gInstanceMutex);
    // The constructor is private, so std::make_shared cannot be used. Ownership by a shared_ptr is
    // required, because the requests call shared_from_this.
    if (!gInstance) gInstance = std::shared_ptr<ConfigManager>(new ConfigManager());
    return gInstance;
}

void ConfigManager::resetForTesting() {
    std::lock_guard lock(gInstanceMutex);
    gInstance.reset();
}

// The zero time stamp makes a configuration that was never saved count as overdue, so the first
// updateConfig sends the requests.
Value::Dictionary ConfigManager::defaults() {
    return {{"DataReportEnable", true},
            {"SafariEnable", true},
            {"WebViewEnable", true},
            {"ConfigTimeStamp", 0.0},
            {"ConfigTimeFrequency", 24.0},
            {"CommonSSo", 1},
            {"CommonSSoBrisaVersion", "3.5.0"},
            {"CommonSSOBrisaSchema", "mlumo"},
            {"SDKWebViewLumoShare", 0}};
}

ConfigManager::ConfigManager() {
    // The defaults and the path must both be in place before loadLocalConfig, which reads path_
    // and leaves config_ alone when the file is unusable.
    config_ = defaults();
    path_ = platform::AppContainer::current().documentsPath() + "/" + kFileName;
    iosver_ = VqApiTool::systemVersionString();
    loadLocalConfig();
}

// The stored dictionary replaces the defaults as a whole and is not merged with them. A key absent
// from the file is therefore absent from config_, which is why the readers below check for a
// missing entry.
void ConfigManager::loadLocalConfig() {
    auto stored = platform::PropertyList::propertyListWithContentsOfFile(path_);
    // A damaged file would otherwise leave no configuration at all (reports off for good).
    if (stored && stored->isDictionary()) config_ = *stored->dictionaryIf();
}

void ConfigManager::saveLocalConfig() {
    // Every save renews the stamp, so saving a single switch also restarts the refresh period that
    // updateConfig measures.
    config_["ConfigTimeStamp"] = platform::Clock::now().secondsSince1970;
    platform::PropertyList::writePropertyList(Value(config_), path_, platform::PropertyListFormat::XML);
}

// With the default period of 24 hours the requests go out once the stamp is more than 86400
// seconds old. A missing or unconvertible stamp or period counts as 0. The stamp moves only on a
// save, so replies that change nothing leave the configuration due.
void ConfigManager::updateConfig() {
    const double stamp = Value(config_)["ConfigTimeStamp"].asDouble().value_or(0);
    const double hours = Value(config_)["ConfigTimeFrequency"].asDouble().value_or(0);
    if (platform::Clock::now().secondsSince1970 - stamp > hours * 3600) {
        requestConfig();
        requestSDKWebViewConfig();
    }
}

bool ConfigManager::requestConfig() {
    const std::string base = LumoSettings::current().connectBase;
    // Without a base address nothing is sent, yet the answer is still true; the result does not
    // tell whether a request is under way.
    if (base.empty()) return true;
    // The callback holds a weak pointer because the manager owns the call through apiRequests_; a
    // strong one could make the two keep each other alive.
    std::weak_ptr<ConfigManager> weak = shared_from_this();
    auto call = APIBase::create(weak, [weak](const std::shared_ptr<APIResponse>& r) {
        if (auto self = weak.lock()) self->requestConfigResponse(r);
    }, "GET");
    // Stored before openUrl, so that the entry already exists whenever the reply comes and asks
    // for its removal.
    apiRequests_[std::to_string(call->seq())] = call;
    call->openUrl(base + kPolicyPath, std::nullopt, std::nullopt, appid_, {{"client_id", appid_}});
    return true;
}

bool ConfigManager::requestSDKWebViewConfig() {
    const std::string base = LumoSettings::current().shareBase;
    if (base.empty()) return true;
    std::weak_ptr<ConfigManager> weak = shared_from_this();
    auto call = APIBase::create(weak, [weak](const std::shared_ptr<APIResponse>& r) {
        if (auto self = weak.lock()) self->requestSDKWebViewConfigResponse(r);
    }, "GET");
    call->setNeedTriedCounts(3);
    Value::Dictionary params;
    // Unlike the policy request, this one leaves the parameter out altogether when no app id is
    // set.
    if (!appid_.empty()) params["appid"] = appid_;
    apiRequests_[std::to_string(call->seq())] = call;
    call->openUrl(base + kShareLimitPath, std::nullopt, std::nullopt, appid_, std::move(params));
    return true;
}

bool ConfigManager::acceptReply(const std::shared_ptr<APIResponse>& response) {
    if (!response) return false;
    // The call is dropped before the result is judged, so failed replies do not pile up in
    // apiRequests_ either.
    deleteAPIRequestBySeq(std::to_string(response->seq));
    if (response->retCode != 0) return false;
    const Value& ret = response->jsonResponse["ret"];
    // Only a numeric ret other than 0 refuses the reply; a ret that is not a number lets it
    // through.
    return !(ret.isNumber() && ret.asInt64().value_or(0) != 0);
}

void ConfigManager::requestConfigResponse(const std::shared_ptr<APIResponse>& response) {
    if (!acceptReply(response)) return;
    const Value& json = response->jsonResponse;
    bool changed = false;
    // Values of another type are skipped, so a malformed field leaves the current setting as it
    // was.
    auto copyNumber = [&](const char* from, const char* to) {
        if (json[from].isNumber()) {
            config_[to] = json[from];
            changed = true;
        }
    };
    auto copyString = [&](const char* from, const char* to) {
        if (json[from].isString()) {
            config_[to] = json[from];
            changed = true;
        }
    };
    copyNumber("Common_ta_enable", "DataReportEnable");
    // At this point changed can only come from Common_ta_enable. The number just copied is turned
    // into a boolean like the default: 0 becomes false, 5 becomes true.
    if (auto it = config_.find("DataReportEnable"); changed && it != config_.end())
        it->second = it->second.asInt64().value_or(0) != 0;
    copyNumber("Common_frequency", "ConfigTimeFrequency");
    copyNumber("Common_SSO", "CommonSSo");
    copyString("Common_SSO_BrisaVersion", "CommonSSoBrisaVersion");
    copyString("Common_SSO_BrisaSchema", "CommonSSOBrisaSchema");
    if (changed) saveLocalConfig();
    // Runs for an accepted reply even when no key changed, so reporting follows the stored switch.
    VQDataReport::ztaSetEnable(isDataReportEnable());
}

void ConfigManager::requestSDKWebViewConfigResponse(const std::shared_ptr<APIResponse>& response) {
    if (!acceptReply(response)) return;
    const Value& subcode = response->jsonResponse["subcode"];
    if (subcode.isNumber()) {
        // A subcode of 0 is stored as 1 and any other number as 2, which keeps both apart from the
        // default 0 that stands until a value is set.
        config_["SDKWebViewLumoShare"] = subcode.asInt64().value_or(0) == 0 ? 1 : 2;
        saveLocalConfig();
    }
    VQDataReport::ztaSetEnable(isDataReportEnable());
}

void ConfigManager::deleteAPIRequestBySeq(const std::string& seq) {
    auto it = apiRequests_.find(seq);
    if (it == apiRequests_.end()) return;
    // Moved out first so that the call outlives its map entry while its request is detached from
    // it below.
    auto call = std::move(it->second);
    apiRequests_.erase(it);
    if (auto cgi = call->cgiRequest()) {
        cgi->setRequestKey(std::nullopt);
        cgi->setSender({});
    }
}

bool ConfigManager::isDataReportEnable() const {
    auto it = config_.find("DataReportEnable");
    return it != config_.end() && it->second.asInt64().value_or(0) != 0;
}

int64_t ConfigManager::getServerSDKWebLumoShare() const {
    auto it = config_.find("SDKWebViewLumoShare");
    return it == config_.end() ? 0 : it->second.asInt64().value_or(0);
}

void ConfigManager::updateServerSDKWebLumoShare(int64_t value) {
    // An unchanged value causes no file write and leaves the time stamp alone.
    if (value == getServerSDKWebLumoShare()) return;
    config_["SDKWebViewLumoShare"] = value;
    saveLocalConfig();
}

}  // namespace lumo
