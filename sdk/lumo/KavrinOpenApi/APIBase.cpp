/*
 * Takes an API call from its parameters to its answer and translates error codes. Both openUrl
 * variants add credentials and meet in send, which adds the common parameters and connects; the
 * request then reports to didLoad or didFailWithError, which either connect again or pass an
 * APIResponse to the answer function. VQAPIRequest moves through its states by atomic exchange, so
 * a cancel and a reply cannot both take effect. VQOpenSDKErrorUtil reduces server and URL codes to
 * the SDK's own short list and builds dictionaries or responses from them.
 */
#include "sdk/lumo/KavrinOpenApi/APIBase.h"

#include <cstdlib>

#include "platform/net/UrlConnection.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {
std::atomic<int32_t> gSeq{0};

std::optional<std::string> nonEmpty(const std::optional<std::string>& v) {
    if (v && !v->empty()) return v;
    return std::nullopt;
}
}  // namespace

// ---------------------------------------------------------------- APIResponse

void APIResponse::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeInt32(detailRetCode, "detailRetCode");
    coder.encodeInt32(retCode, "retCode");
    coder.encodeInt32(seq, "seq");
    coder.encodeObject(errorMsg ? Value(*errorMsg) : Value(), "errorMsg");
    coder.encodeObject(jsonResponse, "jsonResponse");
    coder.encodeObject(message ? Value(*message) : Value(), "message");
}

std::shared_ptr<APIResponse> APIResponse::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto r = std::make_shared<APIResponse>();
    r->detailRetCode = coder.decodeInt32ForKey("detailRetCode");
    r->retCode = coder.decodeInt32ForKey("retCode");
    r->seq = coder.decodeInt32ForKey("seq");
    r->errorMsg = coder.decodeStringForKey("errorMsg");
    r->jsonResponse = coder.decodeObjectOfClassesForKey(platform::ArchiveClasses::PropertyList, "jsonResponse");
    r->message = coder.decodeStringForKey("message");
    if (coder.error()) return nullptr;
    return r;
}

// ---------------------------------------------------------------- APIBase

std::shared_ptr<APIBase> APIBase::create(std::weak_ptr<APIBaseTarget> target, Answer answer,
                                         const std::string& httpMethod, Value userData,
                                         std::weak_ptr<APIBaseDelegate> delegate) {
    auto call = std::shared_ptr<APIBase>(new APIBase());
    call->target_ = std::move(target);
    call->answer_ = std::move(answer);
    call->httpMethod_ = httpMethod;
    call->delegate_ = std::move(delegate);
    call->seq_ = getApiBaseSeq();
    call->userData_ = std::move(userData);
    return call;
}

int32_t APIBase::getApiBaseSeq() { return ++gSeq; }

APIBase::~APIBase() {
    if (request_) request_->setDelegate({});
    if (cgiRequest_) cgiRequest_->reset();
}

std::shared_ptr<KavrinRequest> APIBase::openUrl(const std::string& url, const std::optional<std::string>& token,
                                                const std::optional<std::string>& openid,
                                                const std::optional<std::string>& appid, Value::Dictionary params) {
    if (auto token_ = nonEmpty(token)) params["access_token"] = *token_;
    if (auto openid_ = nonEmpty(openid)) params["openid"] = *openid_;
    if (auto appid_ = nonEmpty(appid)) params["oauth_consumer_key"] = *appid_;
    return send(url, std::move(params));
}

std::shared_ptr<KavrinRequest> APIBase::openUrlBySkey(const std::string& url, const std::optional<std::string>& skey,
                                                      const std::optional<std::string>& uin,
                                                      const std::optional<std::string>& appid,
                                                      Value::Dictionary params) {
    if (auto skey_ = nonEmpty(skey)) params["skey"] = *skey_;
    if (auto uin_ = nonEmpty(uin)) params["uin"] = *uin_;
    if (auto appid_ = nonEmpty(appid)) params["oauth_consumer_key"] = *appid_;
    return send(url, std::move(params));
}

std::shared_ptr<KavrinRequest> APIBase::send(const std::string& url, Value::Dictionary params) {
    // The caller's value never reaches the wire: it travels back in the answer.
    if (auto it = params.find("userData"); it != params.end()) {
        userData_ = it->second;
        params.erase(it);
    }
    // These and format come after the caller's parameters and so win over equal names.
    for (auto& [key, value] : VqApiTool::SDKInfo()) params[key] = value;
    params["format"] = "json";
    // A second send must not get the first request's late reply, so that one is detached.
    if (request_) request_->setDelegate({});
    request_ = KavrinRequest::getRequestWithParams(params, httpMethod_, weak_from_this(), url);
    request_->connect();
    // Counts the first connection too, so needTriedCounts_ is the total: with 3, failures at
    // counts 1 and 2 reconnect and the third is answered.
    ++hasTriedCounts_;
    return request_;
}

void APIBase::retry() {
    request_->connect();
    ++hasTriedCounts_;
}

// The answer function is not called from here, and with the delegate cleared a late reply does not
// reach this call.
void APIBase::cancel() {
    if (request_) {
        request_->cancel();
        request_->setDelegate({});
    }
    if (cgiRequest_) {
        cgiRequest_->reset();
        cgiRequest_.reset();
    }
}

// Slashes and blanks at both ends go first, so the last segment is never empty: "/user/get_info/"
// becomes "user/get_info" and gives "get_info". A text with no inner slash, such as "get_info",
// gives nothing.
std::optional<std::string> APIBase::parsePermissionFromURL(const std::string& url) {
    const char* trimmed = "/ \t\r\n";
    const size_t start = url.find_first_not_of(trimmed);
    if (start == std::string::npos) return std::nullopt;
    const std::string text = url.substr(start, url.find_last_not_of(trimmed) - start + 1);
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return text.substr(slash + 1);
}

void APIBase::didLoad(KavrinRequest&, const Value& result, const Data& raw) {
    auto self = shared_from_this();  // the answer may drop the caller's reference
    auto response = std::make_shared<APIResponse>();
    response->seq = seq_;
    response->message = KavrinRequest::textOfBody(raw);
    response->userData = userData_;
    // Three outcomes: a filled dictionary is a success, an empty one an error at once, and
    // anything else is retried while attempts remain. retCode 0 says only that a dictionary came;
    // the server's own code is still in its "ret".
    const auto* dict = result.dictionaryIf();
    if (dict && !dict->empty()) {
        response->retCode = 0;
        response->jsonResponse = result;
    } else if (dict) {
        response->retCode = 1;
        response->errorMsg = kBadReplyMessage;
    } else {
        if (hasTriedCounts_ < needTriedCounts_) {
            retry();
            return;
        }
        response->retCode = 1;
        response->errorMsg = kBadReplyMessage;
    }
    auto target = target_.lock();
    bool answer = static_cast<bool>(answer_);
    if (target && target->isKavrinOAuth() && request_) {
        auto permission = parsePermissionFromURL(request_->url());
        const Value& ret = response->jsonResponse["ret"];
        // On server code 100030 the log-in session is asked to obtain the permission named by the
        // address, and its false withholds the answer. The order of the && means it is not asked
        // when there is no answer function.
        if (permission && !permission->empty() && ret.isNumber() && ret.asInt64() == 100030)
            answer = answer && target->kavrinNeedPerformIncrAuth({*permission});
    }
    if (answer) {
        answer_(response);
        return;
    }
    // Reached without an answer function or with the answer withheld; the session is then told to
    // drop the call.
    if (target && target->isKavrinOAuth()) target->deleteAPIRequestBySeq(std::to_string(seq_));
}

void APIBase::didFailWithError(KavrinRequest&, const Error& error) {
    auto self = shared_from_this();
    if (hasTriedCounts_ < needTriedCounts_) {
        retry();
        return;
    }
    auto response = std::make_shared<APIResponse>();
    response->retCode = 1;
    response->errorMsg = error.localizedDescription();
    response->seq = seq_;
    response->userData = userData_;
    if (answer_) answer_(response);
}

void APIBase::didSendBodyData(KavrinRequest&, int64_t written, int64_t total, int64_t expected) {
    if (auto d = delegate_.lock()) d->apiBaseDidSendBodyData(*this, written, total, expected);
}

// ---------------------------------------------------------------- VQAPIRequest

void VQAPIRequest::setParamUserData(Value value) {
    paramUserData_ = value;
    if (value.isNull())
        params_.erase("userData");
    else
        params_["userData"] = std::move(value);
}

// Only one caller can move Idle to Loading. Nothing sets the state back to Idle, reset included,
// so an object loads once.
bool VQAPIRequest::tryLoad() {
    int32_t expected = Idle;
    return state_.compare_exchange_strong(expected, Loading);
}

void VQAPIRequest::cancel() {
    int32_t expected = Idle;
    if (!state_.compare_exchange_strong(expected, Cancelled)) {
        // The failed exchange overwrote expected, so it is set again. States only move forward, so
        // a tryLoad that slips in between is caught by this second exchange; if that fails too,
        // the request was already cancelled or answered.
        expected = Loading;
        if (!state_.compare_exchange_strong(expected, Cancelled)) return;
    }
    auto sender = sender_.lock();
    // Has to come before reset, which clears both the sender and the key.
    if (sender && requestKey_) sender->cancelWithRequestKey(*requestKey_);
    reset();
}

void VQAPIRequest::reset() {
    sender_.reset();
    requestKey_.reset();
    callback_.reset();
}

void VQAPIRequest::responseProcess(const std::shared_ptr<APIResponse>& response) {
    if (!response) return;
    // An earlier response is nested in the new one, which is changed in place: {"a":1} followed by
    // {"b":2} gives {"b":2,"jsonResponse":{"a":1}}. A new body that is not a dictionary becomes an
    // empty one to hold it.
    if (response_) {
        Value json = response->jsonResponse.isDictionary() ? response->jsonResponse : Value(Value::Dictionary{});
        json.set("jsonResponse", response_->jsonResponse);
        response->jsonResponse = std::move(json);
    }
    response_ = response;
}

// The response is stored even after a cancel, but the callback runs only if the state was still
// Loading. A null response is not stored, yet still counts as the answer.
void VQAPIRequest::apiBaseDidResponse(const std::shared_ptr<APIResponse>& response) {
    responseProcess(response);
    int32_t expected = Loading;
    if (state_.compare_exchange_strong(expected, Answered))
        if (auto callback = callback_.lock()) callback->cgiRequestDidResponse(*this, response);
}

std::optional<std::string> VQAPIRequest::parameterNameOfProperty(const std::string& property) {
    static const std::string prefix = "param_";
    if (property.rfind(prefix, 0) != 0) return std::nullopt;
    return property.substr(prefix.size());
}

// Puts "setP" in place of the first letter: "param_count" gives "setParam_count:". The name must
// not be empty, as substr(1) would throw.
std::string VQAPIRequest::setterNameOfProperty(const std::string& property) {
    return "setP" + property.substr(1) + ":";
}

std::optional<VQAPIRequest::ClassRoute> VQAPIRequest::routeOfClassName(const std::string& superName,
                                                                       const std::string& name, std::string* problem) {
    const size_t underscore = superName.find('_');
    if (underscore == std::string::npos) return std::nullopt;
    const std::string prefix = superName.substr(0, underscore + 1);
    // The length test keeps prefix and suffix from sharing characters, so the path length below
    // cannot go negative: with prefix "VQ_", "VQ_GET" has 6 characters where 7 are needed.
    auto endsWith = [&](const std::string& suffix) {
        return name.size() >= prefix.size() + suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    std::string suffix = endsWith("_POST") ? "_POST" : endsWith("_GET") ? "_GET" : "";
    if (name.rfind(prefix, 0) != 0 || suffix.empty()) {
        if (problem)
            *problem = "Class name[" + name + "] isn't compatible with format: " + prefix + "(cgi path)_(POST|GET)";
        return std::nullopt;
    }
    // With prefix "VQ_", "VQ_user_info_GET" is 16 characters; less 3 and 4 leaves the path
    // "user_info", and the method is "GET".
    return ClassRoute{name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), suffix.substr(1)};
}

// ---------------------------------------------------------------- VQOpenSDKErrorUtil

std::optional<std::string> VQOpenSDKErrorUtil::openSDKErrorMsgForErrorCode(int32_t code) {
    static const std::map<int32_t, const char*> messages = {
        {-2, "不支持的接口"},   {0, "操作成功"},         {1, "未知错误"},     {2, "用户取消"},
        {3, "请重新登录"},     {4, "应用没有操作权限"}, {5, "网络异常或没有网络"}, {6, "URL格式或协议错误"},
        {7, "解析数据出错"},   {8, "传入参数有误"},     {9, "连接超时"},     {10, "安全问题"},
        {11, "文件读写错误"},  {12, "服务器端错误"},     {13, "页面错误"},
        {65536, "设置头像图片过大, 需要小于(3264 * 2448)"}};
    auto it = messages.find(code);
    if (it == messages.end()) return std::nullopt;
    return std::string(it->second);
}

Value::Dictionary VQOpenSDKErrorUtil::openSDKErrorWithCode(int32_t code, const Value& extraInfo) {
    auto message = openSDKErrorMsgForErrorCode(code);
    // A code outside the table, such as 99, is reported as 1 with that code's message, so ret and
    // msg agree.
    if (!message) {
        code = 1;
        message = openSDKErrorMsgForErrorCode(1);
    }
    Value::Dictionary error{{"ret", code}, {"msg", *message}};
    if (!extraInfo.isNull()) error[kExtraInfoKey] = extraInfo;
    return error;
}

// The middle group ends in the code whose message asks for a new log-in, 100030 included although
// didLoad treats it separately. Any unlisted code becomes 8.
int32_t VQOpenSDKErrorUtil::commonServerCode(int64_t serverCode) {
    switch (serverCode) {
        case 0:
            return 0;
        case 100014:
        case 100015:
        case 100023:
        case 100024:
        case 100025:
        case 100026:
        case 100027:
        case 100030:
            return 3;
        case 100031:
            return 4;
        default:
            return 8;
    }
}

Value::Dictionary VQOpenSDKErrorUtil::openSDKErrorWithCommonServerCode(int64_t serverCode, const Value& extraInfo) {
    return openSDKErrorWithCode(commonServerCode(serverCode), extraInfo);
}

// Bounds are inclusive with the more negative one first, and the groups do not overlap. -1004 lies
// in -1006 to -1003 and gives 5; -999 is in no group and gives 1.
int32_t VQOpenSDKErrorUtil::filterURLErrorCode(int64_t c) {
    auto in = [c](int64_t low, int64_t high) { return c >= low && c <= high; };
    if (c == -1000 || c == -1002) return 6;
    if (c == -1001) return 9;
    if (in(-1006, -1003) || c == -1009 || in(-1020, -1018)) return 5;
    if (c == -1007 || c == -1010 || c == -1011 || c == -1014) return 12;
    if (c == -1008 || c == -1021 || in(-1103, -1100) || in(-3007, -3000)) return 11;
    if (c == -1012 || c == -1013 || in(-1206, -1200) || c == -2000) return 10;
    if (in(-1017, -1015)) return 7;
    return 1;
}

Value::Dictionary VQOpenSDKErrorUtil::openSDKErrorFromOSError(const Error& error) {
    const int32_t code =
        error.domain() == platform::UrlConnection::kErrorDomain ? filterURLErrorCode(error.code()) : 1;
    return openSDKErrorWithCode(code, Value(error.userInfo()));
}

// Only detailRetCode is set from the error; retCode keeps its default 0. The code is taken as it
// stands, without a check against the table.
std::shared_ptr<APIResponse> VQOpenSDKErrorUtil::apiResponse(const Value& sdkError) {
    if (!sdkError.isDictionary()) return nullptr;
    auto response = std::make_shared<APIResponse>();
    const Value& ret = sdkError["ret"];
    if (ret.isNumber()) {
        response->detailRetCode = static_cast<int32_t>(ret.asInt64().value_or(1));
        if (const auto* msg = sdkError["msg"].stringIf()) response->errorMsg = *msg;
    } else {
        response->detailRetCode = 1;
        response->errorMsg = *openSDKErrorMsgForErrorCode(1);
    }
    return response;
}

void VQOpenSDKErrorUtil::apiResponseConvert(APIResponse& response) {
    const Value& ret = response.jsonResponse["ret"];
    if (!response.jsonResponse.isDictionary() || !ret.isNumber()) return;
    // commonServerCode yields 0, 3, 4 or 8, which are all in the table, so a message is always
    // set: 100014 gives 3, and 0 gives the success text.
    const int32_t code = commonServerCode(ret.asInt64().value_or(0));
    response.detailRetCode = code;
    response.errorMsg = openSDKErrorMsgForErrorCode(code);
}

std::shared_ptr<APIResponse> VQOpenSDKErrorUtil::apiResponseFromErrorCode(int32_t code) {
    return apiResponse(Value(openSDKErrorWithCode(code)));
}

}  // namespace lumo
