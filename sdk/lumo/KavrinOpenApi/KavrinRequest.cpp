/*
 * Sends an HTTP request through the platform's URL connection, hands the reply to a delegate, and
 * supplies the URL and text helpers that go with it. A request is created with its inputs, and
 * connect then builds the URL, headers and body from them and starts the transfer. An adapter
 * gathers the bytes and, at the end, passes them on to be decoded, the delegate getting the raw
 * body before the decoded value or error. Transfer failures skip decoding. Callbacks count only
 * while their adapter is the request's current one, which cuts off an earlier transfer after a
 * reconnect.
 */
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"

#include "platform/console/Console.h"
#include "platform/net/Url.h"
#include "platform/net/UrlQuery.h"
#include "platform/runtime/RunLoop.h"
#include "platform/text/StringEncoding.h"
#include "platform/text/Unicode.h"
#include "platform/text/UrlEscaping.h"
#include "sdk/lumo/LumoApi/KavrinMessage.h"

namespace lumo {

namespace {

void append(Data& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Null covers both a missing key and a value that is not a string, so callers need one test.
const std::string* stringValue(const Value::Dictionary& params, const char* key) {
    auto it = params.find(key);
    return it == params.end() ? nullptr : it->second.stringIf();
}

}  // namespace

// The listed characters include those that separate pairs and keys in a query, so a value such as
// "a&b=c" stays one value instead of starting a second pair.
std::string escapeQueryValue(const std::string& value) {
    return platform::text::percentEscape(value, "!*'();:@&=+$,/?");
}

// The connection's delegate: it keeps the request alive while the transfer runs (a
// fire-and-forget caller holds nothing) and lets go of it on cancel.
struct KavrinRequest::Connection : platform::UrlConnectionDelegate {
    std::weak_ptr<KavrinRequest> weak;
    // This closes a cycle: the request owns the adapter and the adapter owns the request. Finish,
    // failure, cancel and a new connect must each clear it, or neither object is ever freed.
    std::shared_ptr<KavrinRequest> keep;

    void didSendBodyData(platform::UrlConnection&, int64_t written, int64_t total, int64_t expected) override {
        auto request = weak.lock();
        // An adapter that connect has replaced may still be called; comparing it with the current
        // one keeps its events out of the new transfer.
        if (!request || request->adapter_.get() != this) return;
        if (auto d = request->delegate()) d->didSendBodyData(*request, written, total, expected);
    }
    void didReceiveResponse(platform::UrlConnection&, const platform::UrlResponse& response) override {
        auto request = weak.lock();
        if (!request || request->adapter_.get() != this) return;
        // A further response on the same connection starts the body afresh, so bytes from an
        // earlier one do not end up in front of it.
        request->responseText_.clear();
        if (auto d = request->delegate()) d->didReceiveResponse(*request, response);
    }
    void didReceiveData(platform::UrlConnection&, std::span<const uint8_t> bytes) override {
        auto request = weak.lock();
        if (!request || request->adapter_.get() != this) return;
        // The connection takes no byte past the request's bound.
        request->responseText_.insert(request->responseText_.end(), bytes.begin(), bytes.end());
    }
    void didFinishLoading(platform::UrlConnection&) override {
        auto request = weak.lock();
        // Moving the reference into a local breaks the cycle yet keeps the request alive until
        // this callback returns.
        auto hold = std::move(keep);
        if (!request || request->adapter_.get() != this) return;
        // The transfer's state is cleared before the delegate runs, so the delegate can call
        // connect again from its callback. Resetting adapter_ may drop the last reference to this
        // object, so only locals are used afterwards.
        request->connection_.reset();
        request->adapter_.reset();
        Data body = std::move(request->responseText_);
        request->responseText_.clear();
        request->handleResponseData(body);
    }
    void didFailWithError(platform::UrlConnection&, const Error& error) override {
        auto request = weak.lock();
        auto hold = std::move(keep);
        if (!request || request->adapter_.get() != this) return;
        request->connection_.reset();
        request->adapter_.reset();
        // A body over the bound is reported with the request's own code and message instead of the
        // connection's error, and the part already received is discarded first.
        if (error.domain() == platform::UrlConnection::kErrorDomain &&
            error.code() == platform::UrlConnection::kErrorDataLengthExceedsMaximum) {
            platform::Console::log("KavrinRequest: the reply is longer than " +
                                   std::to_string(request->responseBound()) + " bytes; it is refused");
            request->responseText_.clear();
            request->failWithError(formError(kResponseTooLargeCode, {{"error_msg", "the reply is too large"}}));
            return;
        }
        request->failWithError(error);
        request->responseText_.clear();
    }
};

// Only stores the inputs; nothing is sent until connect. The delegate is held weakly, so the
// caller must keep it alive to hear the reply.
std::shared_ptr<KavrinRequest> KavrinRequest::getRequestWithParams(const Value::Dictionary& params,
                                                                   const std::string& httpMethod,
                                                                   std::weak_ptr<KavrinRequestDelegate> delegate,
                                                                   const std::string& url) {
    auto request = std::shared_ptr<KavrinRequest>(new KavrinRequest());
    request->delegate_ = std::move(delegate);
    request->url_ = url;
    request->httpMethod_ = httpMethod;
    request->params_ = params;
    return request;
}

KavrinRequest::~KavrinRequest() {
    if (connection_) connection_->cancel();
}

// The separator depends on whether the base already has a query: a base ending in "?x=1" with a=1
// and b=2 ends in "?x=1&a=1&b=2". Keys are written unescaped, so they must already be fit for a
// URL. Binary and object values are left out.
std::string KavrinRequest::serializeURL(const std::string& baseUrl, const Value::Dictionary& params,
                                        const std::string& /*httpMethod*/) {
    auto parsed = platform::Url::parse(baseUrl);
    const char* separator = parsed && parsed->query() ? "&" : "?";
    std::string pairs;
    for (const auto& [key, value] : params) {
        if (value.isData() || value.isObject()) continue;
        if (!pairs.empty()) pairs += '&';
        pairs += key + "=" + escapeQueryValue(value.isString() ? *value.stringIf() : value.description());
    }
    return baseUrl + separator + pairs;
}

// GET carries the parameters in the address and POST in the body; with another method they are not
// sent at all.
platform::UrlRequest KavrinRequest::buildRequest() const {
    platform::UrlRequest request;
    request.url = httpMethod_ == "GET" ? serializeURL(url_, params_) : url_;
    request.method = httpMethod_;
    request.timeoutSeconds = kTimeout;
    request.maxBodyBytes = responseBound();
    limitStalls(request);
    request.headers["User-Agent"] = kUserAgent;
    // Nothing is kept in or served from a cache.
    request.headers["Cache-Control"] = "no-cache";
    const std::string* skey = stringValue(params_, "skey");
    const std::string* uin = stringValue(params_, "uin");
    // The cookie is built only when both values are present and not empty, so a half-filled one is
    // never sent.
    if (skey && uin && !skey->empty() && !uin->empty())
        request.headers["Cookie"] = "_uin=" + *uin + ";_oskey=" + *skey + ";uin=" + *uin + ";skey=" + *skey + ";";
    // The request's own headers come after the defaults and can replace them. The multipart
    // Content-Type is set later still, because it has to name the boundary used in the body.
    for (const auto& [name, value] : httpHeaders_) request.headers[name] = value;
    if (httpMethod_ == "POST") {
        bool multipart = false;
        // A single binary value turns the whole body into multipart; otherwise it is a list of
        // escaped pairs.
        for (const auto& [key, value] : params_) multipart = multipart || value.isData();
        if (multipart) {
            request.headers["Content-Type"] = std::string("multipart/form-data; boundary=") + kBoundary;
            request.body = generatePostBody();
        } else {
            request.body = generateOtherPostBody();
        }
    }
    return request;
}

Data KavrinRequest::generateOtherPostBody() const {
    std::string body;
    for (const auto& [key, value] : params_) {
        if (!body.empty()) body += '&';
        body += key + "=" + escapeQueryValue(value.isString() ? *value.stringIf() : value.description());
    }
    return Data(body.begin(), body.end());
}

// The opening boundary is written up front and later ones only between parts, which is what
// written tracks. Fields a and b give boundary, a, boundary, b, closing boundary. Text fields come
// first and files after them, whatever their order in params_.
Data KavrinRequest::generatePostBody() const {
    const std::string boundary = kBoundary;
    Data body;
    append(body, "--" + boundary + "\r\n");
    bool written = false;
    std::string fileName;
    std::vector<std::pair<std::string, const Data*>> files;
    for (const auto& [key, value] : params_) {
        if (const Data* data = value.dataIf()) {
            // Only the address of the data is kept; it stays valid because params_ does not change
            // during this const method.
            files.emplace_back(key, data);
            continue;
        }
        // "filename" is not sent as a field: it names every file part, with "picture" as the
        // fallback. It is collected before any file is written, so its place among the keys does
        // not matter.
        if (key == "filename" && value.isString()) {
            fileName = *value.stringIf();
            continue;
        }
        // Numbers and other values that are not strings are left out of a multipart body, whereas
        // the plain body writes their description. Callers have to pass them as text.
        if (!value.isString()) continue;
        if (written) append(body, "\r\n--" + boundary + "\r\n");
        append(body, "Content-Disposition: form-data; name=\"" + key + "\"\r\n\r\n");
        append(body, *value.stringIf());
        written = true;
    }
    if (fileName.empty()) fileName = "picture";
    for (const auto& [key, data] : files) {
        if (written) append(body, "\r\n--" + boundary + "\r\n");
        append(body, "Content-Disposition: form-data; name=\"" + key + "\"; filename=\"" + fileName + "\"\r\n");
        append(body, "Content-Type: image/jpeg\r\n\r\n");
        body.insert(body.end(), data->begin(), data->end());
        written = true;
    }
    append(body, "\r\n--" + boundary + "--\r\n");
    return body;
}

// The delegate hears requestLoading before the request is built. A repeated call cancels the
// earlier transfer and clears the old adapter's keep before replacing it, since that adapter could
// otherwise hold the request alive. The connection is tied to the run loop of the calling thread.
void KavrinRequest::connect() {
    auto self = shared_from_this();
    if (auto d = delegate()) d->requestLoading(*this);
    platform::UrlRequest request = buildRequest();
    if (connection_) connection_->cancel();
    if (adapter_) adapter_->keep.reset();
    adapter_ = std::make_shared<Connection>();
    adapter_->weak = self;
    adapter_->keep = self;
    responseText_.clear();
    connection_ = platform::UrlConnection::create(std::move(request), adapter_, platform::RunLoop::current());
    connection_->start();
}

// Without a connection, before connect or after the transfer has ended, this does nothing and the
// delegate stays. Otherwise the delegate is dropped for good, as connect does not set it again.
// Clearing keep comes last because it may release the final reference to this request.
void KavrinRequest::cancel() {
    if (!connection_) return;
    connection_->cancel();
    delegate_.reset();
    if (adapter_) adapter_->keep.reset();
}

// UTF-8 is tried first because a GB18030 decoder can accept UTF-8 bytes and produce the wrong
// characters. Bytes that fit neither give an empty string.
std::string KavrinRequest::textOfBody(const Data& data) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (platform::isValidUTF8(text)) return std::string(text);
    return platform::gb18030ToUTF8(data).value_or("");
}

Error KavrinRequest::formError(long long code, Value::Dictionary userInfo) {
    return Error(kErrorDomain, code, std::move(userInfo));
}

// The value and the error are separate results. A bare "true" becomes a dictionary with result
// "true", and a bare "false" becomes an error. Text that is not JSON gives nullopt with the error
// untouched, which handleResponseData passes to didLoad as an empty Value.
std::optional<Value> KavrinRequest::parseJsonResponse(const Data& data, Error* error) {
    const std::string text = textOfBody(data);
    if (text == "true") return Value(Value::Dictionary{{"result", "true"}});
    if (text == "false") {
        if (error) *error = formError(kGenericErrorCode, {{"error_msg", "This operation can not be completed"}});
        return std::nullopt;
    }
    std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
    auto json = Value::fromJSON(raw);
    if (!json) return std::nullopt;
    const Value::Dictionary* dict = json->dictionaryIf();
    if (!dict) return json;
    if (dict->count("error")) {
        if (error) *error = formError(kGenericErrorCode, *dict);
        return std::nullopt;
    }
    if (auto it = dict->find("error_code"); it != dict->end()) {
        if (error) {
            const Value& code = it->second;
            long long number = code.asInt64().value_or(0);
            // The code may arrive as a number or as text: both 15 and "15" give 15. Text that does
            // not start with a number gives 0.
            if (const auto* s = code.stringIf()) number = std::strtoll(s->c_str(), nullptr, 10);
            *error = formError(number, *dict);
        }
        return std::nullopt;
    }
    // These keys set the error but the parsed value is still returned, so a caller has to look at
    // the error even when it gets a value.
    if ((dict->count("error_msg") || dict->count("error_reason")) && error)
        *error = formError(kGenericErrorCode, *dict);
    return json;
}

void KavrinRequest::handleResponseData(const Data& data) {
    auto delegate = this->delegate();
    if (!delegate) return;
    delegate->didLoadRawResponse(*this, data);
    delegate = this->delegate();  // the raw callback may have cancelled
    if (!delegate || !delegate->wantsDecodedReply()) return;
    Error error;
    bool failed = false;
    Error* out = &error;
    auto result = parseJsonResponse(data, out);
    // Failure is recognised by a non-empty error domain, not by a missing result. This relies on
    // formError always filling the domain in.
    failed = !error.domain().empty();
    if (failed)
        delegate->didFailWithError(*this, error);
    else
        delegate->didLoad(*this, result.value_or(Value()), data);
}

void KavrinRequest::failWithError(const Error& error) {
    if (auto d = delegate()) d->didFailWithError(*this, error);
}

std::optional<std::string> GetURLWithParam(const std::optional<std::string>& base, const Value::Dictionary& params) {
    return KavrinApiUtil::GetURLWithParam(base, params);
}

// Strips ASCII blanks from both ends and keeps those inside: "  a b " gives "a b". Text made only
// of blanks gives an empty string.
std::string trim(const std::string& text) {
    const char* blank = " \t\r\n\v\f";
    const size_t start = text.find_first_not_of(blank);
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(blank) - start + 1);
}

// Unescaping first prevents double escaping: "a&b" and "a%26b" both end as "a%26b". Text that
// cannot be unescaped is escaped as it stands.
std::string stringByEncodeUrl(const std::string& text) {
    return escapeQueryValue(platform::text::percentUnescape(text).value_or(text));
}

std::map<std::string, std::string> dictionaryByParseUrlFromSeparator(const std::string& text,
                                                                     const std::string& separator) {
    const size_t at = text.find(separator);
    // An empty separator is found at position 0, so it needs its own test. With "#", the text
    // "x#a=1&b=2" gives a=1 and b=2; without the separator the result is empty.
    if (separator.empty() || at == std::string::npos) return {};
    return platform::queryDictionary(std::string_view(text).substr(at + separator.size()),
                                     {.unescapeKeys = true,
                                      .unescapeValues = true,
                                      .extraEquals = platform::QuerySplitOptions::ExtraEquals::DropPair,
                                      .dropEmptyKeys = true});
}

}  // namespace lumo
