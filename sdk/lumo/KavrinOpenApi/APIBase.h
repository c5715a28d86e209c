// The API call layer between the Lumo SDK's callers and KavrinRequest:
//   APIBase             one call: common parameters, retries up to a set number of attempts, the
//                       outcome as an APIResponse handed to the target's answer operation
//   APIResponse         one call's outcome (archivable: the messenger carries one in a reply)
//   VQAPIRequest        a free-form request object: parameters, address, method, a small state
//                       machine and a callback; subclasses declare address and method in their
//                       class name and parameters in a table
//   VQOpenSDKErrorUtil  the SDK's error codes and the conversions from server and URL errors
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/KeyedArchive.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"

namespace lumo {

class APIResponse : public platform::Coding {
public:
    static constexpr const char* kClassName = "APIResponse";
    int32_t detailRetCode = 0;
    int32_t retCode = 0;
    int32_t seq = 0;
    std::optional<std::string> errorMsg;
    Value jsonResponse;  // a dictionary, or null
    std::optional<std::string> message;
    Value userData;  // not archived

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<APIResponse> initWithCoder(platform::KeyedUnarchiver& coder);
};

// What a call's target is asked beside its answer operation.
class APIBaseTarget {
public:
    virtual ~APIBaseTarget() = default;
    // The log-in session answers true: incremental authorisation and its call table apply.
    virtual bool isKavrinOAuth() const { return false; }
    virtual bool kavrinNeedPerformIncrAuth(const std::vector<std::string>& /*permissions*/) { return true; }
    virtual void deleteAPIRequestBySeq(const std::string& /*seq*/) {}
};

class APIBase;

class APIBaseDelegate {
public:
    virtual ~APIBaseDelegate() = default;
    virtual void apiBaseDidSendBodyData(APIBase&, int64_t, int64_t, int64_t) {}
};

class VQAPIRequest;

class APIBase : public KavrinRequestDelegate, public std::enable_shared_from_this<APIBase> {
public:
    static constexpr const char* kBadReplyMessage = "服务器返回内容不正确";
    using Answer = std::function<void(const std::shared_ptr<APIResponse>&)>;

    // `answer` may be empty (a call without an answer operation).
    static std::shared_ptr<APIBase> create(std::weak_ptr<APIBaseTarget> target, Answer answer,
                                           const std::string& httpMethod, Value userData = {},
                                           std::weak_ptr<APIBaseDelegate> delegate = {});
    static int32_t getApiBaseSeq();
    ~APIBase() override;

    void setNeedTriedCounts(int32_t counts) { needTriedCounts_ = counts > 3 ? 3 : counts; }
    int32_t needTriedCounts() const { return needTriedCounts_; }
    int32_t hasTriedCounts() const { return hasTriedCounts_; }
    int32_t seq() const { return seq_; }
    // A call answering for an earlier sequence number (the open-id fetch of a web log-in).
    void setSeq(int32_t seq) { seq_ = seq; }
    const Value& userData() const { return userData_; }
    const std::shared_ptr<KavrinRequest>& request() const { return request_; }
    std::shared_ptr<VQAPIRequest> cgiRequest() const { return cgiRequest_; }
    void setCgiRequest(std::shared_ptr<VQAPIRequest> r) { cgiRequest_ = std::move(r); }

    // Empty credentials are left out.
    std::shared_ptr<KavrinRequest> openUrl(const std::string& url, const std::optional<std::string>& token,
                                           const std::optional<std::string>& openid,
                                           const std::optional<std::string>& appid, Value::Dictionary params);
    std::shared_ptr<KavrinRequest> openUrlBySkey(const std::string& url, const std::optional<std::string>& skey,
                                                 const std::optional<std::string>& uin,
                                                 const std::optional<std::string>& appid, Value::Dictionary params);
    void cancel();
    static std::optional<std::string> parsePermissionFromURL(const std::string& url);

    // KavrinRequestDelegate
    void didLoad(KavrinRequest&, const Value& result, const Data& raw) override;
    void didFailWithError(KavrinRequest&, const Error& error) override;
    void didSendBodyData(KavrinRequest&, int64_t, int64_t, int64_t) override;

private:
    APIBase() = default;
    std::shared_ptr<KavrinRequest> send(const std::string& url, Value::Dictionary params);
    void retry();

    std::shared_ptr<KavrinRequest> request_;
    std::string httpMethod_;
    std::weak_ptr<APIBaseTarget> target_;
    Answer answer_;
    int32_t seq_ = 0;
    std::weak_ptr<APIBaseDelegate> delegate_;
    Value userData_;
    std::shared_ptr<VQAPIRequest> cgiRequest_;
    int32_t needTriedCounts_ = 1;
    int32_t hasTriedCounts_ = 0;
};

class VQAPIRequestDelegate {
public:
    virtual ~VQAPIRequestDelegate() = default;
    virtual void cgiRequestDidResponse(VQAPIRequest&, const std::shared_ptr<APIResponse>&) {}
};

// The request key's sender (the log-in session) cancels by key.
class VQAPIRequestSender {
public:
    virtual ~VQAPIRequestSender() = default;
    virtual void cancelWithRequestKey(const std::string& key) = 0;
};

class VQAPIRequest {
public:
    enum State : int32_t { Idle = 0, Loading = 1, Cancelled = 2, Answered = 3 };

    VQAPIRequest(std::string url, std::string method) : apiURL_(std::move(url)), method_(std::move(method)) {}
    virtual ~VQAPIRequest() = default;

    State state() const { return static_cast<State>(state_.load()); }
    const std::string& apiURL() const { return apiURL_; }
    const std::string& method() const { return method_; }
    Value::Dictionary& params() { return params_; }
    void setParamUserData(Value value);
    const Value& paramUserData() const { return paramUserData_; }
    void setRequestKey(std::optional<std::string> key) { requestKey_ = std::move(key); }
    void setSender(std::weak_ptr<VQAPIRequestSender> sender) { sender_ = std::move(sender); }
    void setCallback(std::weak_ptr<VQAPIRequestDelegate> callback) { callback_ = std::move(callback); }
    std::shared_ptr<APIResponse> response() const { return response_; }

    bool tryLoad();
    void cancel();
    void reset();
    void apiBaseDidResponse(const std::shared_ptr<APIResponse>& response);
    void responseProcess(const std::shared_ptr<APIResponse>& response);

    // Declared parameters: "param_" followed by a word names the parameter of that word.
    static std::optional<std::string> parameterNameOfProperty(const std::string& property);
    static std::string setterNameOfProperty(const std::string& property);
    struct ClassRoute {
        std::string path, method;
    };
    // The class-name convention: the superclass's name up to its first "_" is the prefix; the
    // class's name is prefix, path, "_POST" or "_GET". Nothing for a superclass without "_"; the
    // programming-error message in `problem` when the name does not fit.
    static std::optional<ClassRoute> routeOfClassName(const std::string& superName, const std::string& name,
                                                      std::string* problem = nullptr);

private:
    std::atomic<int32_t> state_{Idle};
    std::string apiURL_, method_;
    Value paramUserData_;
    Value::Dictionary params_;
    std::optional<std::string> requestKey_;
    std::weak_ptr<VQAPIRequestSender> sender_;
    std::weak_ptr<VQAPIRequestDelegate> callback_;
    std::shared_ptr<APIResponse> response_;
};

class VQOpenSDKErrorUtil {
public:
    static constexpr const char* kExtraInfoKey = "VQOpenSDKErrorExtraInfoKey";
    static std::optional<std::string> openSDKErrorMsgForErrorCode(int32_t code);
    static Value::Dictionary openSDKErrorWithCode(int32_t code, const Value& extraInfo = {});
    static Value::Dictionary openSDKErrorWithCommonServerCode(int64_t serverCode, const Value& extraInfo = {});
    static int32_t commonServerCode(int64_t serverCode);
    static Value::Dictionary openSDKErrorFromOSError(const Error& error);
    static int32_t filterURLErrorCode(int64_t code);
    static std::shared_ptr<APIResponse> apiResponse(const Value& sdkError);
    static void apiResponseConvert(APIResponse& response);
    static std::shared_ptr<APIResponse> apiResponseFromErrorCode(int32_t code);
};

}  // namespace lumo
