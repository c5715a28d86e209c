// The analytics SDK's HTTP layer: one request posts one package and hands the outcome to its
// delegate on the default-priority global queue. Requests pass through one queue that runs one
// ordinary request at a time and lets a request of priority 2 (the strategy query) start at once.
// Connection callbacks (redirects, data, the reply's parsing) run on the main thread. Redirects
// are followed by the layer itself (same body, "sdk_platform" header), http and https only, at most
// five hops. The HTTP status is not examined: the reply's bytes decide.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/net/UrlConnection.h"
#include "sdk/fenwix/FenwixPackages.h"

namespace fenwix {

class FenwixNetRequestDelegate {
public:
    virtual ~FenwixNetRequestDelegate() = default;
    virtual void finishWithResponse(std::shared_ptr<FenwixResponsePackage> /*response*/,
                                    std::shared_ptr<FenwixRequestPackage> /*request*/) {}
    virtual void failWithResponse(std::optional<platform::Error> /*error*/,
                                  std::shared_ptr<FenwixRequestPackage> /*request*/) {}
};

class FenwixAnaNetRequest : public platform::UrlConnectionDelegate,
                            public std::enable_shared_from_this<FenwixAnaNetRequest> {
public:
    // The server's replies are a few hundred bytes: a longer one stops at this bound and fails.
    static constexpr size_t kMaxReplyBytes = 64u << 10;
    // A request must move at least kStallFloorBytes, sent and received together, in every
    // kStallSeconds, or it fails as timed out: a server gone quiet, or dripping a byte a second,
    // holds the queue no longer than that.
    static constexpr double kStallSeconds = 30;
    static constexpr size_t kStallFloorBytes = 1024;

    // Sets the SDK's id and version on the header and takes the keys and algorithms of the local
    // strategy in force.
    static std::shared_ptr<FenwixAnaNetRequest> initWithUrl(const std::string& url,
                                                            std::shared_ptr<FenwixRequestPackage> header,
                                                            std::weak_ptr<FenwixNetRequestDelegate> delegate);

    int priority = 1;
    std::string serverUrl;
    std::shared_ptr<FenwixReqDataPackage> reqDataPkg;
    std::weak_ptr<FenwixNetRequestDelegate> delegate;
    bool checkNetStatus = true;
    int32_t upFlow = 0;
    int32_t downFlow = 0;
    int64_t reqTime = 0;
    int64_t finishTime = 0;
    bool isWiFi = false;

    // Queues the request unless the core's upload confirmer declines it.
    void startAsync();
    void _startAsync();
    void reqFinished();
    std::string currentUrl() const;

    std::optional<platform::UrlRequest> willSendRequest(platform::UrlConnection&, platform::UrlRequest redirected,
                                                        const platform::UrlResponse& response) override;
    void didReceiveData(platform::UrlConnection&, std::span<const uint8_t> data) override;
    void didFinishLoading(platform::UrlConnection&) override;
    void didFailWithError(platform::UrlConnection&, const platform::Error& error) override;

private:
    void doFailOperation(std::optional<platform::Error> error);
    void doSuccessOperation(std::shared_ptr<FenwixResponsePackage> response);

    mutable std::mutex mutex_;
    platform::Data rspData_;
    platform::Data retryPostData_;
    int hops_ = 0;
    std::optional<platform::Error> redirectRefused_;
    std::atomic<bool> operationFinished_{false};
    std::shared_ptr<platform::UrlConnection> urlConnection_;
};

class FenwixNetRequestQueue {
public:
    static std::shared_ptr<FenwixNetRequestQueue> defaultQueue();
    static void resetShared();

    void addOneRequest(const std::shared_ptr<FenwixAnaNetRequest>& request);
    void requestFinish(const std::shared_ptr<FenwixAnaNetRequest>& request);

    size_t runningCount() const;
    size_t waitingCount() const;

private:
    mutable std::mutex queueLock_;
    std::vector<std::shared_ptr<FenwixAnaNetRequest>> runningQueue_;
    std::vector<std::shared_ptr<FenwixAnaNetRequest>> waitingQueue_;
    size_t maxConcurrentRequest_ = 1;
};

// Quality records of the SDK's own requests, sent as the real-time event "crix_up_qua" at the 5th
// record and then every 10th (off unless switched on).
class FenwixSDKQuaEventHandler {
public:
    static std::shared_ptr<FenwixSDKQuaEventHandler> getDefaultHandler();
    static void resetShared();
    static void enable(bool on);
    static bool isEnable();
    static void addQuaRecordWithParam(platform::Value::Dictionary record);

    platform::Value::Dictionary getQuaEventParams() const;

private:
    std::mutex mutex_;
    std::atomic<bool> enable_{false};
    bool isUploaded_ = false;
    std::vector<platform::Value::Dictionary> list_;
};

}  // namespace fenwix
