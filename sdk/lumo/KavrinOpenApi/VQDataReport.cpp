/*
 * Sends usage reports in two ways: as HTTP requests to the configured servers, and as events to an
 * optional analytics component. The request side has three families, each with its own base
 * address in LumoSettings, and an empty base turns that family off. The URL builders only put text
 * together, while the matching report methods check the base and send. No caller learns the
 * outcome of a request. The analytics calls do nothing until a component has been set, and some of
 * them also ask ConfigManager whether reporting is enabled.
 */
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"

#include <mutex>

#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"

namespace lumo {

namespace {
// Guards gComponent only, not the calls made on the component.
std::mutex gMutex;
std::shared_ptr<LumoAnalyticsComponent> gComponent;

// Hands out a copy of the pointer, so callers use the component without holding the lock, and one
// that is replaced meanwhile stays alive until they finish.
std::shared_ptr<LumoAnalyticsComponent> component() {
    std::lock_guard lock(gMutex);
    return gComponent;
}

// Fire and forget: the request is connected and nothing is kept of it here. The CGI and check
// reports leave params empty because their query is already part of the URL.
void send(const std::string& url, const std::string& method, const Value::Dictionary& params = {}) {
    KavrinRequest::getRequestWithParams(params, method, {}, url)->connect();
}

std::string e(const std::string& value) { return escapeQueryValue(value); }
std::string n(int32_t value) { return std::to_string(value); }

// Without a main bundle the result is an empty string, so the parameter still appears in the
// query, with no value.
std::string infoText(std::string_view key) {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->objectForInfoDictionaryKey(key).stringOr("") : std::string();
}

std::string cgiBase() { return LumoSettings::current().cgiBase + VQDataReport::kCgiPath; }
// A missing id is sent as the literal text "appId" or "openid" in the CGI reports, whereas
// reportCheckURL sends an empty value instead.
std::string storeAppId() { return LumoApiDatastore::instance().appId().value_or("appId"); }
std::string storeOpenId() { return LumoApiDatastore::instance().openId().value_or("openid"); }
}  // namespace

void VQDataReport::setAnalyticsComponent(std::shared_ptr<LumoAnalyticsComponent> c) {
    std::lock_guard lock(gMutex);
    gComponent = std::move(c);
}

// Only kind 0 sends anything. Other kinds return true as well, so true does not mean that a report
// went out.
bool VQDataReport::reportData(int32_t kind, const std::optional<std::string>& action,
                              const std::optional<std::string>& appid, const std::optional<std::string>& ver) {
    if (kind != 0) return true;
    return reportZovuriData(action, appid, ver);
}

bool VQDataReport::reportDataWithTime(int32_t kind, const std::optional<std::string>& action,
                                      const std::optional<std::string>& appid, double seconds,
                                      const std::optional<std::string>& ver) {
    if (kind != 0) return true;
    return reportZovuriDataWithTime(action, appid, seconds, ver);
}

namespace {
// Shared by the timed and untimed reports; seconds is empty for the untimed one, which leaves
// "elt" out. False is returned only when the action is missing. An empty base or a missing app id
// still gives true, and in the latter case the request goes out without parameters.
bool legacyReport(const std::optional<std::string>& action, const std::optional<std::string>& appid,
                  std::optional<double> seconds, const std::optional<std::string>& ver) {
    if (!action) return false;
    const std::string base = LumoSettings::current().reportBase;
    Value::Dictionary params;
    // The list ends at the first missing value: without an app id nothing is sent in it.
    if (appid) {
        params["strValue"] = *appid;
        params["nValue"] = *action;
        params["qver"] = ver.value_or(VQDataReport::kDefaultVersion);
        // The cast drops the fraction: 3.9 seconds is reported as "3".
        if (seconds) params["elt"] = std::to_string(static_cast<long long>(*seconds));
        params["tag"] = "0";
    }
    if (!base.empty()) send(base + VQDataReport::kLegacyPath, "GET", params);
    return true;
}
}  // namespace

bool VQDataReport::reportZovuriData(const std::optional<std::string>& action, const std::optional<std::string>& appid,
                                    const std::optional<std::string>& ver) {
    return legacyReport(action, appid, std::nullopt, ver);
}

bool VQDataReport::reportZovuriDataWithTime(const std::optional<std::string>& action,
                                            const std::optional<std::string>& appid, double seconds,
                                            const std::optional<std::string>& ver) {
    return legacyReport(action, appid, seconds, ver);
}

// The tail shared by the CGI URLs. It has no leading "&", so each builder ends its own part with
// one. The bundle values are escaped because they are free text that may hold "&" or "=".
std::string VQDataReport::commParamValue() {
    return "os_ver=" + e(VqApiTool::systemVersionString()) + "&sdk_ver=" + VqApiTool::kSdkVersion +
           "&boundid=" + e(infoText("CFBundleIdentifier")) + "&app_ver=" + e(infoText("CFBundleVersion")) +
           "&packagename=" + e(infoText("CFBundleName"));
}

// The report type is fixed at 1 here, which is why cgiLoginReport takes a reportType but does not
// pass it on.
std::string VQDataReport::cgiLoginReportURL(int32_t result) {
    return cgiBase() + "?platform=2&act_type=5&login_status=0&need_user_auth=0&via=2&uin=1000&app_id=" +
           e(storeAppId()) + "&result=" + n(result) + "&openid=" + e(storeOpenId()) + "&report_type=1&" +
           commParamValue();
}

// The receiver is fixed as to_uin=0, and the toUin given to cgiShareReport is not used.
std::string VQDataReport::cgiShareReportURL(int32_t result, int32_t type, int32_t toType, int32_t actType,
                                            int32_t reportType, int32_t callSource) {
    return cgiBase() + "?platform=2&type=" + n(type) + "&to_type=" + n(toType) + "&act_type=" + n(actType) +
           "&via=2&uin=1000&to_uin=0&call_source=" + n(callSource) + "&app_id=" + e(storeAppId()) +
           "&result=" + n(result) + "&openid=" + e(storeOpenId()) + "&report_type=" + n(reportType) + "&" +
           commParamValue();
}

std::string VQDataReport::cgiStatisticReportURL(int32_t result, int32_t reportType) {
    return cgiBase() + "?platform=2&act_type=18&via=2&uin=1000&to_uin=0&app_id=" + e(storeAppId()) +
           "&result=" + n(result) + "&openid=" + e(storeOpenId()) + "&report_type=" + n(reportType) + "&" +
           commParamValue();
}

void VQDataReport::cgiLoginReport(int32_t result, int32_t /*reportType*/) {
    if (!LumoSettings::current().cgiBase.empty()) send(cgiLoginReportURL(result), "POST");
}

// The argument lists differ: toUin stands between actType and reportType here but is absent from
// cgiShareReportURL. All are int32_t, so the compiler would not notice a swapped pair.
void VQDataReport::cgiShareReport(int32_t result, int32_t type, int32_t toType, int32_t actType, int32_t /*toUin*/,
                                  int32_t reportType, int32_t callSource) {
    if (!LumoSettings::current().cgiBase.empty())
        send(cgiShareReportURL(result, type, toType, actType, reportType, callSource), "POST");
}

void VQDataReport::cgiStatisticReport(int32_t result, int32_t reportType) {
    if (!LumoSettings::current().cgiBase.empty()) send(cgiStatisticReportURL(result, reportType), "POST");
}

// Builds a query inside a query: data is a full list of pairs that is escaped as a whole into the
// single "data" parameter. The ids therefore pass through e() twice, and are still escaped once
// the outer value has been decoded.
std::string VQDataReport::reportCheckURL(const std::string& cmd, int32_t ret, int32_t code,
                                         const std::optional<std::string>& detail) {
    const auto settings = LumoSettings::current();
    const std::string openid = LumoApiDatastore::instance().openId().value_or("");
    const std::string appid = LumoApiDatastore::instance().appId().value_or("");
    // The ids are escaped inside the data: an id holding "&" or "=" adds no pairs of its own.
    std::string data = "result=" + n(ret) + "&code=" + n(code) + "&openid=" + e(openid) + "&appid=" + e(appid);
    // The detail is joined as it stands, so it has to be ready-made "key=value" pairs without a
    // leading "&". A missing or empty detail adds no separator.
    if (detail && !detail->empty()) data += "&" + *detail;
    data += "&platform=2&sdk_ver=" + std::string(VqApiTool::kSdkVersion) + "&cmd=" + cmd +
            "&os_ver=" + VqApiTool::systemVersionString() + "&model_Name=" + platform::Device::identity().model;
    return settings.checkBase + kCheckPath + "?domain=" + e(settings.domain) +
           "&cgi=opensdk&type=0&code=0&time=100&data=" + e(data);
}

void VQDataReport::reportCheck(const std::string& cmd, int32_t ret, int32_t code,
                               const std::optional<std::string>& detail) {
    if (!LumoSettings::current().checkBase.empty()) send(reportCheckURL(cmd, ret, code, detail), "GET");
}

bool VQDataReport::checkHasZTA() { return component() != nullptr; }

// Period, strategy and channel are set before startWithAppkey, so the component starts with them
// in place. The period of 1440 minutes is 24 hours. The configuration switch is not consulted
// here; ztaStart does that before calling.
void VQDataReport::start4LumoConnect(const std::string& appid) {
    auto c = component();
    if (!c) return;
    c->setSendPeriodMinutes(1440);
    c->setReportStrategy(5);
    c->setChannel("LumoConnect");
    c->startWithAppkey(LumoSettings::current().ztaPrefix + appid);
}

void VQDataReport::ztaStart(const std::string& appid) {
    if (ConfigManager::GetInstance()->isDataReportEnable()) start4LumoConnect(appid);
}

// Does not depend on the configuration switch, so the component's own setting can be changed while
// reporting is disabled there.
void VQDataReport::ztaSetEnable(bool enable) {
    if (auto c = component()) c->setStatEnable(enable);
}

// The configuration update is requested on each call, even with no component set, and before the
// switch is read.
void VQDataReport::ztaReportApi(const std::string& apiName) {
    ConfigManager::GetInstance()->updateConfig();
    auto c = component();
    if (c && ConfigManager::GetInstance()->isDataReportEnable()) c->trackCustomEvent("requireApi", {apiName});
}

void VQDataReport::ztaSetAccount(const std::string& account) {
    auto c = component();
    if (c && ConfigManager::GetInstance()->isDataReportEnable()) c->reportLumo(account);
}

}  // namespace lumo
