// LumoOpenUpload: the upload of a share's picture to the messenger's share-image service while the
// web share page is open. The page asks for it ("uploadImage"), the web share kit stages the
// picture and the page's parameters here, and the result dictionary goes back to the page. One
// process-wide instance holds the state of one upload; the upload number grows for the process's
// life and names the uploaded file.
//
// Result dictionary: {"data": the reply's JSON, "context": the page's context} or, for a failure,
// {"data": {"retcode", "msg", "httpcode"} as texts, "context"}; -8001 nothing to upload, -8002 an
// empty reply, -8003 a reply that is not JSON, -8004 a picture larger than a share picture may be
// (its header is read; it is neither decoded nor sent), else the connection's error code. A failure, or a
// reply whose "retcode" is not 0, is counted with statistic report (1, 24); success with (0, 24).
//
// The form carries the access token: nothing here logs a field or the body, and the page may name
// its own upload address only on a host of the configured upload list. Main thread only; the
// picture is decoded and encoded again on a background queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/net/UrlConnection.h"

namespace lumo {

class LumoOpenUploadDelegate {
public:
    virtual ~LumoOpenUploadDelegate() = default;
    virtual void onLumoOpenUploadResult(const platform::Value& result) = 0;
};

class LumoOpenUpload {
public:
    static constexpr const char* kBoundary = "cC1122iAaB0xlJc";
    static constexpr const char* kUploadPath = "/cgi-bin/zelnet_share/upload_share_image";
    // The service answers with a few hundred bytes of JSON; a longer reply stops at this bound and
    // the upload fails with the connection's error (-1103).
    static constexpr size_t kMaxReplyBytes = 64u << 10;

    static constexpr long long kPictureTooLarge = -8004;

    static LumoOpenUpload& instance();

    void postUploadImage();
    void cancelUpload();
    // The next upload number (then counted on).
    static uint32_t getUploadID();
    void resetPost();
    static bool isGif(const platform::Data& data);
    // The staged picture as it is uploaded: a GIF, or bytes that do not decode, as they are; any
    // other picture as JPEG at the page's "quality" (0 < q <= 1, else 0.4). None without a picture
    // or beyond the share picture limits. Decodes on the calling thread.
    std::optional<platform::Data> compressImage() const;
    static std::optional<platform::Data> compressedPicture(const platform::Data& staged, double quality,
                                                           std::string* refusal);
    double uploadQuality() const;
    platform::Value::Dictionary prePareParams() const;
    platform::Data packPostBody(const platform::Value::Dictionary& fields) const;
    std::string getUploadCGIBaseURL() const;
    int getTimeoutValue() const;
    void httpPost();
    platform::Value getResultDict(long long code, const std::string& message) const;

    // ---- fields
    const std::optional<platform::Data>& uploadImageData() const { return uploadImageData_; }
    void setUploadImageData(std::optional<platform::Data> d) { uploadImageData_ = std::move(d); }
    const std::optional<std::string>& uploadImageUrl() const { return uploadImageUrl_; }
    void setUploadImageUrl(std::optional<std::string> u) { uploadImageUrl_ = std::move(u); }
    int64_t httpCode() const { return httpCode_; }
    void setAccessToken(std::optional<std::string> t) { accessToken_ = std::move(t); }
    void setOpenId(std::optional<std::string> o) { openId_ = std::move(o); }
    void setAppId(std::optional<std::string> a) { appId_ = std::move(a); }
    std::shared_ptr<LumoOpenUploadDelegate> uploadDelegate() const { return uploadDelegate_.lock(); }
    void setUploadDelegate(std::weak_ptr<LumoOpenUploadDelegate> d) { uploadDelegate_ = std::move(d); }
    const platform::Value::Dictionary& uploadDict() const { return uploadDict_; }
    void setUploadDict(platform::Value::Dictionary d) { uploadDict_ = std::move(d); }
    bool uploading() const { return connection_ != nullptr; }

    static void resetForTesting();

private:
    struct Adapter;
    void deliver(const platform::Value& result);
    void finished();
    void failed(const platform::Error& error);

    std::optional<platform::Data> uploadImageData_;
    std::optional<std::string> uploadImageUrl_;
    platform::Data responseData_;
    int64_t httpCode_ = 200;
    std::optional<std::string> accessToken_, openId_, appId_;
    std::shared_ptr<platform::UrlConnection> connection_;
    std::shared_ptr<Adapter> adapter_;
    std::weak_ptr<LumoOpenUploadDelegate> uploadDelegate_;
    platform::Value::Dictionary uploadDict_;
    uint64_t postNumber_ = 0;  // counts posts and cancels: a picture compressed for an older one is dropped
};

}  // namespace lumo
