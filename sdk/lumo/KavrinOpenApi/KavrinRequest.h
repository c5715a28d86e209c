// KavrinRequest: the Lumo SDK's HTTP request. One object carries one request (URL, method,
// parameters, extra headers); `connect` serialises the parameters into the URL (GET) or into a
// URL-encoded or multipart body (POST), sends it with the platform's URL connection on the calling
// thread's run loop and hands the reply to the delegate, raw and then decoded as JSON with the
// servers' error conventions turned into errors of the domain "kavrinErrDomain".
//
// Parameter values are strings or raw data (`platform::Data`); data values travel only in a
// multipart body (as JPEG parts under one file name) and are left out of URLs. The HTTP status is
// never examined: an error page is decoded like any other body.
//
// The running connection keeps the request alive, so a fire-and-forget caller may drop it after
// `connect`. `cancel` stops delivery for good (the delegate is cleared) and leaves `loading` true.
// No log line holds the URL's query, a header or a body: they carry tokens and session keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/net/UrlConnection.h"

namespace lumo {

using platform::Data;
using platform::Error;
using platform::Value;

class KavrinRequest;

class KavrinRequestDelegate {
public:
    virtual ~KavrinRequestDelegate() = default;
    virtual void requestLoading(KavrinRequest&) {}
    virtual void didReceiveResponse(KavrinRequest&, const platform::UrlResponse&) {}
    virtual void didFailWithError(KavrinRequest&, const Error&) {}
    virtual void didLoad(KavrinRequest&, const Value& /*result*/, const Data& /*raw*/) {}
    virtual void didLoadRawResponse(KavrinRequest&, const Data&) {}
    virtual void didSendBodyData(KavrinRequest&, int64_t, int64_t, int64_t) {}
    // False for a delegate that implements neither didLoad nor didFailWithError: the reply is then
    // not decoded.
    virtual bool wantsDecodedReply() const { return true; }
};

class KavrinRequest : public std::enable_shared_from_this<KavrinRequest> {
public:
    static constexpr const char* kErrorDomain = "kavrinErrDomain";
    static constexpr long long kGenericErrorCode = 10000;
    static constexpr const char* kUserAgent = "KavrinConnect";
    static constexpr const char* kBoundary = "od2ER5ioefd682HE14eh2n82n9M7rEu2nH85XQY1";
    static constexpr double kTimeout = 60.0;
    // The error of a reply longer than the request's bound (`setMaxResponseBytes`).
    static constexpr long long kResponseTooLargeCode = 10001;
    // The bound of a request that names none: the servers' replies are a few KB of JSON.
    static constexpr size_t kDefaultMaxResponseBytes = 256u << 10;
    // Every request of the SDK (its calls, the configuration, uploads, the page's picture) must move
    // at least kStallFloorBytes, sent and received together, in every kStallSeconds, or it fails as
    // timed out: a server gone quiet, or dripping a byte a second, holds it no longer than that.
    static constexpr double kStallSeconds = 30;
    static constexpr size_t kStallFloorBytes = 1024;
    static void limitStalls(platform::UrlRequest& request) {
        request.idleTimeoutSeconds = kStallSeconds;
        request.minBytesPerIdleWindow = kStallFloorBytes;
    }

    static std::shared_ptr<KavrinRequest> getRequestWithParams(const Value::Dictionary& params,
                                                               const std::string& httpMethod,
                                                               std::weak_ptr<KavrinRequestDelegate> delegate,
                                                               const std::string& url);
    static std::string serializeURL(const std::string& baseUrl, const Value::Dictionary& params,
                                    const std::string& httpMethod = "GET");
    ~KavrinRequest();

    void connect();
    void cancel();
    bool loading() const { return connection_ != nullptr; }

    const std::string& url() const { return url_; }
    void setUrl(std::string url) { url_ = std::move(url); }
    const std::string& httpMethod() const { return httpMethod_; }
    void setHttpMethod(std::string method) { httpMethod_ = std::move(method); }
    Value::Dictionary& params() { return params_; }
    std::map<std::string, std::string>& httpHeaders() { return httpHeaders_; }
    void setDelegate(std::weak_ptr<KavrinRequestDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<KavrinRequestDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<platform::UrlConnection>& connection() const { return connection_; }
    const Data& responseText() const { return responseText_; }
    // A bound on the reply's body (0: kDefaultMaxResponseBytes). A reply that grows past it is
    // refused while it is read: the transfer stops there and the delegate hears didFailWithError
    // (kResponseTooLargeCode).
    void setMaxResponseBytes(size_t bytes) { maxResponseBytes_ = bytes; }
    size_t responseBound() const { return maxResponseBytes_ > 0 ? maxResponseBytes_ : kDefaultMaxResponseBytes; }

    // The pieces of `connect`, reachable for tests.
    platform::UrlRequest buildRequest() const;
    Data generatePostBody() const;
    Data generateOtherPostBody() const;
    // Bytes to a result: "true", "false", JSON and the servers' error keys. No result and no error
    // for a body that is not JSON.
    static std::optional<Value> parseJsonResponse(const Data& data, Error* error);
    static Error formError(long long code, Value::Dictionary userInfo);
    // The body as text: UTF-8, else GB 18030; empty when neither reads it.
    static std::string textOfBody(const Data& data);

private:
    struct Connection;
    KavrinRequest() = default;
    void handleResponseData(const Data& data);
    void failWithError(const Error& error);

    std::weak_ptr<KavrinRequestDelegate> delegate_;
    std::string url_;
    std::string httpMethod_ = "GET";
    Value::Dictionary params_;
    std::map<std::string, std::string> httpHeaders_;
    std::shared_ptr<platform::UrlConnection> connection_;
    std::shared_ptr<Connection> adapter_;
    Data responseText_;
    size_t maxResponseBytes_ = 0;
};

// The query builder (also offered by VqApiTool and the older protocol's KavrinApiUtil): the base,
// then "?" before the first pair and "&" before the others, keys as they are, values escaped with
// everything but letters, digits and "-._~'@". Nothing for an absent base.
std::optional<std::string> GetURLWithParam(const std::optional<std::string>& base, const Value::Dictionary& params);

// The string helpers of the web log-in.
std::string trim(const std::string& text);
std::string stringByEncodeUrl(const std::string& text);
// The query after the first `separator`: pairs split at "&" and "=", each unescaped; a piece with
// no "=", more than one "=", an empty key or a broken escape is dropped; a later key wins.
std::map<std::string, std::string> dictionaryByParseUrlFromSeparator(const std::string& text,
                                                                     const std::string& separator);
// Percent-encodes a query value: only ASCII letters, digits and "-._~" stay.
std::string escapeQueryValue(const std::string& value);

}  // namespace lumo
