// The simulated Lumo open platform: one HTTP server on 127.0.0.1 that serves the SDK's
// configuration (policy and share-limit), its usage reports, the web API (OpenApiRoutes.h), the
// share pages (SharePages.h) and any other path (the generic route), answering per script and
// recording every request raw (method, target with its query, headers, body). It is written from
// the wire format alone and shares no code with the SDK.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/scripted/HostileReplies.h"

namespace lumoserver {

struct SharePagePlan;  // SharePages.h

// GzipBomb: a body of simscripted::kBombBytes zeros gzipped, "Content-Encoding: gzip".
enum class Failure { None, Hang, Close, Garbage, GzipBomb };

struct Reply {
    int status = 200;
    std::string body = "{\"ret\":0}";
    std::string contentType = "application/json";
    double delaySeconds = 0;  // real time before the answer
    Failure failure = Failure::None;
    // A stalling answer instead (sim/scripted/HostileReplies.h), released with hanging replies.
    std::optional<simscripted::StallPlan> stall;
};

struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::map<std::string, std::string> query;  // decoded
    std::multimap<std::string, std::string> headers;
    std::string body;  // empty for a multipart body: its parts are below
    struct Part {
        std::string filename, contentType, content;
    };
    std::map<std::string, Part> parts;  // by field name
    std::string header(const std::string& name) const;
};

class LumoServer {
public:
    static constexpr const char* kPolicyPath = "/lumoconnectopen/openapi/policy_conf";
    static constexpr const char* kShareLimitPath = "/cgi-bin/zelnet_share/check_app_limit.cgi";
    static constexpr const char* kLegacyReportPath = "/report/report";
    static constexpr const char* kReportCgiPath = "/cgi-bin/appstage/mstats_report";
    static constexpr const char* kCheckPath = "/code.cgi";
    // Presence: "/getonline?Type=1&<uin>:<uin>:..." answers "<10 characters><0|1>;" per account
    // (the account's number padded with zeros to ten digits, then 1 when it is online).
    static constexpr const char* kPresencePath = "/getonline";
    // Preview pictures a share may name: a 4x4 PNG, a body that is no picture, one never answered.
    static constexpr const char* kPreviewPicturePath = "/preview/picture.png";
    static constexpr const char* kPreviewNotPicturePath = "/preview/not-a-picture.png";
    static constexpr const char* kPreviewHangPath = "/preview/hang.png";

    LumoServer();
    ~LumoServer();

    // Binds 127.0.0.1:`port` (0: any free port); false when it cannot.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const;
    std::string url() const;

    // Replies queued for a path are taken in order; afterwards the path's default answers, else
    // the built-in one (policy: reports on, 24 hours; share-limit: subcode 0; others: ret 0).
    void pushReply(const std::string& path, Reply reply);
    void setDefaultReply(const std::string& path, Reply reply);
    // The accounts presence reports online (others: offline).
    void setOnline(std::set<std::string> uins);
    // What the share pages do (SharePages.h); by default they upload, report success and close.
    void setSharePagePlan(const SharePagePlan& plan);
    // Ends every hanging reply now (closing its connection).
    void releaseHanging();
    // Called with each request's summary line as it is recorded (no query, header or body).
    void setPrinter(std::function<void(const std::string&)> printer);

    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& path) const;
    size_t requestCount() const;
    void clearRequests();

    static Reply builtInReply(const std::string& path);
    static Reply presenceReply(const std::string& target, const std::set<std::string>& online);
    static std::map<std::string, std::string> parseQuery(const std::string& query);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A script line: "<path> status=N delay=S body=<rest of line>|hang|close|garbage|bomb|drip|silent|headers|default".
// "default" makes the reply the path's default instead of queueing it.
struct ScriptLine {
    std::string path;
    Reply reply;
    bool isDefault = false;
};
std::optional<ScriptLine> parseScriptLine(const std::string& line);

}  // namespace lumoserver
