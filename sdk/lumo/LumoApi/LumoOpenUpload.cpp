/*
 * Sends one staged picture to the share-image service as a multipart form and hands the delegate a
 * result dictionary. The caller stages the picture, the page's parameters, the identity texts and
 * the delegate first, then calls postUploadImage, which compresses in the background and goes on
 * to httpPost. The connection reports through an Adapter into finished or failed, and both end in
 * deliver. All steps share the fields of the one instance, so a new post or a cancel has to shut
 * out the callbacks of the earlier one; postNumber_ does this for the compression and
 * Adapter::owner for the connection.
 */
#include "sdk/lumo/LumoApi/LumoOpenUpload.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/graphics/Codecs.h"
#include "platform/graphics/ImageSource.h"
#include "platform/net/Url.h"
#include "platform/console/Console.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/text/Format.h"
#include "platform/text/UrlEscaping.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"
#include "sdk/lumo/LumoApi/LumoPictureLimits.h"
#include "sdk/lumo/LumoApi/LumoShareSettings.h"

namespace lumo {

namespace {

using platform::Data;
using platform::Value;

// getUploadID advances this number; packPostBody only reads it for the file name.
std::atomic<uint32_t> gUploadNumber{1};

// A page parameter as text ("" when absent); the page's values arrive as texts.
std::string entry(const Value::Dictionary& d, const char* key) {
    // A number passes through std::to_string of a double, so 60 becomes "60.000000"; atol and atof
    // in the callers still read 60 from it.
    auto it = d.find(key);
    if (it == d.end()) return {};
    if (const auto* s = it->second.stringIf()) return *s;
    if (auto n = it->second.asDouble()) return std::to_string(*n);
    return {};
}

// Form text of a value. Integers are tried before the double form because %g keeps six significant
// digits: 1234567 as a double would go out as "1.23457e+06". Null, arrays and dictionaries give an
// empty text.
std::string textForm(const Value& v) {
    if (const auto* s = v.stringIf()) return *s;
    if (const auto* i = v.intIf()) return std::to_string(*i);
    if (const auto* u = v.uintIf()) return std::to_string(*u);
    if (const auto* b = v.boolIf()) return *b ? "1" : "0";
    if (auto d = v.asDouble()) return platform::stringWithFormat("%g", *d);
    return {};
}

void append(Data& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

// Stands between the connection and the upload so that either can go first: with owner cleared, a
// late callback does nothing.
struct LumoOpenUpload::Adapter : platform::UrlConnectionDelegate {
    LumoOpenUpload* owner = nullptr;  // the process-wide instance; cleared when the upload is dropped
    void didReceiveResponse(platform::UrlConnection&, const platform::UrlResponse& response) override {
        if (owner) owner->httpCode_ = response.statusCode;
    }
    void didReceiveData(platform::UrlConnection&, std::span<const uint8_t> data) override {
        if (owner) owner->responseData_.insert(owner->responseData_.end(), data.begin(), data.end());
    }
    void didFinishLoading(platform::UrlConnection&) override {
        if (owner) owner->finished();
    }
    void didFailWithError(platform::UrlConnection&, const platform::Error& error) override {
        if (owner) owner->failed(error);
    }
};

LumoOpenUpload& LumoOpenUpload::instance() {
    static LumoOpenUpload upload;
    return upload;
}

void LumoOpenUpload::resetForTesting() {
    auto& u = instance();
    // Cancelling raises postNumber_, which is not set back here, so a compression still running
    // from before cannot match a later post.
    u.cancelUpload();
    u.uploadImageUrl_.reset();
    u.accessToken_.reset();
    u.openId_.reset();
    u.appId_.reset();
    u.resetPost();
    gUploadNumber = 1;
}

uint32_t LumoOpenUpload::getUploadID() { return gUploadNumber.fetch_add(1); }

void LumoOpenUpload::resetPost() {
    httpCode_ = 200;
    responseData_.clear();
}

bool LumoOpenUpload::isGif(const Data& data) {
    // Three bytes are compared but four are required, so the bare text "GIF" does not count.
    return data.size() >= 4 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
}

double LumoOpenUpload::uploadQuality() const {
    const std::string q = entry(uploadDict_, "quality");
    if (!q.empty()) {
        // atof gives 0 for text that is no number, which the range check turns into the default:
        // "0.8" gives 0.8, while "80", "0" and "high" give 0.4.
        const double v = std::atof(q.c_str());
        if (v > 0 && v <= 1) return v;
    }
    return 0.4;
}

// Uses only its arguments, because postUploadImage runs it on a background queue while the main
// thread may change the fields. refusal may be null; it is filled only when the header check turns
// the picture down, which lets the caller tell that case from having no picture.
std::optional<Data> LumoOpenUpload::compressedPicture(const Data& staged, double quality, std::string* refusal) {
    if (isGif(staged)) return staged;
    const platform::graphics::Bytes bytes(staged.data(), staged.size());
    // Beyond a share picture's size it is not decoded, and not sent either.
    if (std::string why = platform::graphics::refusalByHeader(bytes, kSharePictureLimits); !why.empty()) {
        if (refusal) *refusal = std::move(why);
        return std::nullopt;
    }
    auto image = platform::graphics::decodeImage(bytes, 1.0, nullptr, kSharePictureLimits);
    if (image.isNull()) return staged;
    // An empty result means the encoder failed; PNG is tried next, and the staged bytes are the
    // last resort.
    Data jpeg = platform::graphics::encodeJpeg(*image.bitmap(), quality);
    if (!jpeg.empty()) return jpeg;
    Data png = platform::graphics::encodePng(*image.bitmap());
    if (!png.empty()) return png;
    return staged;
}

std::optional<Data> LumoOpenUpload::compressImage() const {
    if (!uploadImageData_) return std::nullopt;
    return compressedPicture(*uploadImageData_, uploadQuality(), nullptr);
}

std::string LumoOpenUpload::getUploadCGIBaseURL() const {
    const auto settings = LumoShareSettings::current();
    const std::string fallback = settings.uploadBase + kUploadPath;
    const std::string named = entry(uploadDict_, "url");
    if (named.empty()) return fallback;
    // The address is unescaped before the checks, so they judge the same text that is returned and
    // connected to. A failed check quietly falls back to the configured service.
    auto decoded = platform::text::percentUnescape(named);
    if (!decoded || decoded->rfind("http", 0) != 0) return fallback;
    // The upload carries the access token: only a service of a configured origin may take it.
    if (!platform::Url::parse(*decoded) || !settings.uploadAllowed(*decoded)) return fallback;
    return *decoded;
}

int LumoOpenUpload::getTimeoutValue() const {
    const std::string t = entry(uploadDict_, "timeout");
    if (t.empty()) return 90;
    // Seconds, both ends included: "30" and "300" are taken, while "20", "301" and unreadable text
    // give 90.
    const long v = std::atol(t.c_str());
    return v >= 30 && v <= 300 ? static_cast<int>(v) : 90;
}

Value::Dictionary LumoOpenUpload::prePareParams() const {
    Value::Dictionary fields{{"appid", appId_.value_or("")},
                             {"openid", openId_.value_or("")},
                             {"accesstoken", accessToken_.value_or("")}};
    if (auto it = uploadDict_.find("upload_opts"); it != uploadDict_.end()) fields["upload_opts"] = it->second;
    // Written last, so an SDK entry replaces a field of the same name set above.
    for (auto& [k, v] : VqApiTool::SDKInfo()) fields[k] = v;
    return fields;
}

// Builds the multipart body: a part for each field, then the picture. The boundary text must match
// the one in httpPost's Content-Type header, where it stands without the two leading dashes.
Data LumoOpenUpload::packPostBody(const Value::Dictionary& fields) const {
    const std::string boundary = std::string("--") + kBoundary;
    Data body;
    for (const auto& [key, value] : fields) {
        append(body, boundary + "\r\n");
        append(body, "Content-Disposition: form-data; name=\"" + key + "\"\r\n\r\n");
        append(body, textForm(value) + "\r\n");
    }
    append(body, boundary + "\r\n");
    // The service expects the doubled extension.
    const std::string name = platform::stringWithFormat("%s_%u_image.jpg", openId_.value_or("(null)").c_str(),
                                                        gUploadNumber.load()) +
                             ".jpg";
    append(body, "Content-Disposition: form-data; name=\"share_image\"; filename=\"" + name + "\"\r\n");
    append(body, "Content-Type: image/jpg\r\n\r\n");
    if (uploadImageData_) body.insert(body.end(), uploadImageData_->begin(), uploadImageData_->end());
    // The line break before the closing boundary belongs to the delimiter, not to the picture's
    // bytes; the two dashes at the end mark the end of the form.
    append(body, "\r\n" + boundary + "--");
    return body;
}

// Expects resetPost to have run, as postUploadImage does: received bytes are appended to
// responseData_, so leftovers would end up in front of the new reply.
void LumoOpenUpload::httpPost() {
    const std::string url = getUploadCGIBaseURL();
    platform::UrlRequest request;
    request.url = url;
    request.method = "POST";
    request.timeoutSeconds = getTimeoutValue();
    request.maxBodyBytes = kMaxReplyBytes;
    KavrinRequest::limitStalls(request);
    if (auto parsed = platform::Url::parse(url)) request.headers["Host"] = parsed->host();
    request.headers["Content-Type"] = std::string("multipart/form-data; boundary=") + kBoundary;
    request.body = packPostBody(prePareParams());
    // Taken after the body is packed, and before the request is moved into the connection.
    request.headers["Content-Length"] = std::to_string(request.body.size());
    // The old adapter loses its owner before the cancel, so nothing the old connection still
    // reports can reach the new upload.
    if (adapter_) adapter_->owner = nullptr;
    if (connection_) connection_->cancel();
    adapter_ = std::make_shared<Adapter>();
    adapter_->owner = this;
    connection_ = platform::UrlConnection::create(std::move(request), adapter_, platform::RunLoop::current());
    connection_->start();
}

void LumoOpenUpload::postUploadImage() {
    resetPost();
    // Counted before the check for a picture, so even a post that fails at once outdates a
    // compression still running.
    const uint64_t post = ++postNumber_;
    if (!uploadImageData_) return deliver(getResultDict(-8001, "upload data empty"));
    // The picture is decoded and encoded again off the main thread; a cancel or another post in
    // the meantime drops the result.
    struct Compressed {
        std::optional<Data> bytes;
        std::string refusal;
    };
    platform::performInBackground(
        [staged = *uploadImageData_, quality = uploadQuality()] {
            Compressed c;
            c.bytes = compressedPicture(staged, quality, &c.refusal);
            return c;
        },
        [post](const Compressed& c) {
            auto& u = instance();
            // If post 5 is compressing and a cancel makes the number 6, the result of 5 ends here
            // and the delegate hears nothing of it.
            if (post != u.postNumber_) return;
            if (!c.refusal.empty()) {
                platform::Console::log("lumo: the picture to upload is refused: " + c.refusal);
                return u.deliver(u.getResultDict(kPictureTooLarge, "upload image too large"));
            }
            // packPostBody reads the picture from this field, so the compressed bytes replace the
            // staged ones.
            u.uploadImageData_ = c.bytes;
            if (u.uploadImageData_ && !u.uploadImageData_->empty()) return u.httpPost();
            u.deliver(u.getResultDict(-8001, "upload data empty"));
        });
}

// Ends the upload without a result: the delegate is dropped along with the picture and the page's
// parameters. The access token, open id and app id stay for the next upload.
void LumoOpenUpload::cancelUpload() {
    ++postNumber_;
    if (adapter_) adapter_->owner = nullptr;
    if (connection_) connection_->cancel();
    connection_.reset();
    adapter_.reset();
    uploadDelegate_.reset();
    uploadImageData_.reset();
    uploadDict_.clear();
}

// Also counts the failure when code is not 0, so it is to be called once per failure. Before a
// response arrives "httpcode" is "200", the value resetPost sets.
Value LumoOpenUpload::getResultDict(long long code, const std::string& message) const {
    Value result = Value::Dictionary{};
    result.set("data", Value::Dictionary{{"retcode", std::to_string(code)},
                                         {"msg", message},
                                         {"httpcode", std::to_string(httpCode_)}});
    if (auto it = uploadDict_.find("context"); it != uploadDict_.end()) result.set("context", it->second);
    if (code != 0) VQDataReport::cgiStatisticReport(1, 24);
    return result;
}

void LumoOpenUpload::deliver(const Value& result) {
    // The delegate is held weakly; if it is gone the result is dropped. The lock keeps it alive
    // during the call.
    if (auto d = uploadDelegate_.lock()) d->onLumoOpenUploadResult(result);
}

void LumoOpenUpload::finished() {
    // Dropped before the result is delivered, so uploading() is already false when the delegate
    // hears of it.
    connection_.reset();
    adapter_.reset();
    if (responseData_.empty()) {
        deliver(getResultDict(-8002, "upload error response"));
        return;
    }
    auto reply = Value::fromJSON(std::string_view(reinterpret_cast<const char*>(responseData_.data()), responseData_.size()));
    if (!reply) {
        deliver(getResultDict(-8003, "upload error json"));
        return;
    }
    Value result = Value::Dictionary{};
    result.set("data", *reply);
    if (auto it = uploadDict_.find("context"); it != uploadDict_.end()) result.set("context", it->second);
    deliver(result);
    const Value& code = (*reply)["retcode"];
    // This path does not go through getResultDict with an error, so it counts its own outcome.
    // "retcode" may be a number or a text: 0 and "0" count as success, a missing one as failure.
    std::optional<int64_t> n = code.asInt64();
    if (!n && code.stringIf()) n = std::atoll(code.stringIf()->c_str());
    VQDataReport::cgiStatisticReport(n && *n == 0 ? 0 : 1, 24);
}

void LumoOpenUpload::failed(const platform::Error& error) {
    connection_.reset();
    adapter_.reset();
    // The connection's own code goes to the page as "retcode"; bytes received so far are ignored
    // and stay until the next resetPost.
    deliver(getResultDict(error.code(), error.localizedDescription()));
}

}  // namespace lumo
