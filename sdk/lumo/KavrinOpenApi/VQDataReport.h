// VQDataReport: the Lumo SDK's fire-and-forget usage reports (the legacy statistic report, the
// log-in, share and statistic report CGIs, the check report) and the hooks into an optional
// analytics component. Each report is one KavrinRequest without a delegate: nothing is read back,
// retried or reported. Values that come from outside (bundle texts, ids) are escaped in the CGI
// URLs; keys, order and fixed texts are the servers'.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

// The analytics component the hooks drive, when the program installs one.
class LumoAnalyticsComponent {
public:
    virtual ~LumoAnalyticsComponent() = default;
    virtual void setSendPeriodMinutes(int minutes) = 0;
    virtual void setReportStrategy(int strategy) = 0;
    virtual void setChannel(const std::string& channel) = 0;
    virtual void startWithAppkey(const std::string& appKey) = 0;
    virtual void setStatEnable(bool enable) = 0;
    virtual void trackCustomEvent(const std::string& name, const std::vector<std::string>& args) = 0;
    virtual void reportLumo(const std::string& account) = 0;
};

class VQDataReport {
public:
    static constexpr const char* kDefaultVersion = "ios.SDK.1.8";
    static constexpr const char* kLegacyPath = "/report/report";
    static constexpr const char* kCgiPath = "/cgi-bin/appstage/mstats_report";
    static constexpr const char* kCheckPath = "/code.cgi";

    static bool reportData(int32_t kind, const std::optional<std::string>& action,
                           const std::optional<std::string>& appid, const std::optional<std::string>& ver);
    static bool reportDataWithTime(int32_t kind, const std::optional<std::string>& action,
                                   const std::optional<std::string>& appid, double seconds,
                                   const std::optional<std::string>& ver);
    static bool reportZovuriData(const std::optional<std::string>& action, const std::optional<std::string>& appid,
                                 const std::optional<std::string>& ver);
    static bool reportZovuriDataWithTime(const std::optional<std::string>& action,
                                         const std::optional<std::string>& appid, double seconds,
                                         const std::optional<std::string>& ver);
    static void cgiLoginReport(int32_t result, int32_t reportType);
    static void cgiShareReport(int32_t result, int32_t type, int32_t toType, int32_t actType, int32_t toUin,
                               int32_t reportType, int32_t callSource);
    static void cgiStatisticReport(int32_t result, int32_t reportType);
    static void reportCheck(const std::string& cmd, int32_t ret, int32_t code, const std::optional<std::string>& detail);
    static std::string commParamValue();

    static void ztaStart(const std::string& appid);
    static void ztaSetEnable(bool enable);
    static void ztaReportApi(const std::string& apiName);
    static void ztaSetAccount(const std::string& account);
    static bool checkHasZTA();
    static void start4LumoConnect(const std::string& appid);

    // The program's analytics component (none by default: the hooks then do nothing).
    static void setAnalyticsComponent(std::shared_ptr<LumoAnalyticsComponent> component);

    // The URLs the reports send (exposed for tests).
    static std::string cgiLoginReportURL(int32_t result);
    static std::string cgiShareReportURL(int32_t result, int32_t type, int32_t toType, int32_t actType,
                                         int32_t reportType, int32_t callSource);
    static std::string cgiStatisticReportURL(int32_t result, int32_t reportType);
    static std::string reportCheckURL(const std::string& cmd, int32_t ret, int32_t code,
                                      const std::optional<std::string>& detail);
};

}  // namespace lumo
