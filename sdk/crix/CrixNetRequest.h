// The HTTP layer: one request posts one package and hands the outcome to its delegate on a global
// queue; the shared queue runs the requests one at a time, first in first out, and lets a request
// of priority 2 (the crash upload) start at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/net/UrlConnection.h"
#include "sdk/crix/CrixPackages.h"

namespace crixsdk {

class CrixNetRequestDelegatge {
public:
    virtual ~CrixNetRequestDelegatge() = default;
    virtual void finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                                    std::shared_ptr<CrixRequestPackage> request) = 0;
    virtual void failWithResponse(std::optional<platform::Error> error,
                                  std::shared_ptr<CrixRequestPackage> request) = 0;
};

class CrixNetRequest : public platform::UrlConnectionDelegate,
                       public std::enable_shared_from_this<CrixNetRequest> {
public:
    // The server's replies are a few hundred bytes: a longer one stops at this bound and fails.
    static constexpr size_t kMaxReplyBytes = 64u << 10;
    // A request must move at least kStallFloorBytes, sent and received together, in every
    // kStallSeconds (a server gone quiet, or dripping a byte a second, holds the queue no longer
    // than that); the whole time-out (QUENDLE_CRIX_TIMEOUT) still bounds a slow one that moves.
    static constexpr double kStallSeconds = 30;
    static constexpr size_t kStallFloorBytes = 1024;

    static std::shared_ptr<CrixNetRequest> initWithUrl(const std::string& url,
                                                       std::shared_ptr<CrixRequestPackage> header,
                                                       std::weak_ptr<CrixNetRequestDelegatge> delegate);

    int priority = 1;
    std::string serverUrl;
    std::shared_ptr<CrixReqDataPackage> reqDataPkg;
    std::weak_ptr<CrixNetRequestDelegatge> delegate;
    bool checkNetStatus = true;
    uint64_t networkType = ~uint64_t(0);

    void startAsync();
    void reqFinished();
    void _startAsync();

    // Connection callbacks.
    void didReceiveResponse(platform::UrlConnection&, const platform::UrlResponse& response) override;
    void didReceiveData(platform::UrlConnection&, std::span<const uint8_t> data) override;
    void didFinishLoading(platform::UrlConnection&) override;
    void didFailWithError(platform::UrlConnection&, const platform::Error& error) override;

private:
    void doFailOperation(std::optional<platform::Error> error);
    void doSuccessOperation(std::shared_ptr<CrixResponsePackage> response);

    std::mutex mutex_;
    platform::Data rspData_;
    long statusCode_ = 0;
    std::atomic<bool> operationFinished_{false};
    std::shared_ptr<platform::UrlConnection> urlConnection_;
};

class CrixNetRequestQueue {
public:
    static std::shared_ptr<CrixNetRequestQueue> defaultQueue();
    static void resetShared();

    void addOneRequest(const std::shared_ptr<CrixNetRequest>& request);
    void requestFinish(const std::shared_ptr<CrixNetRequest>& request);

    size_t runningCount() const;
    size_t waitingCount() const;

private:
    mutable std::mutex queueLock_;
    std::vector<std::shared_ptr<CrixNetRequest>> runningQueue_;
    std::vector<std::shared_ptr<CrixNetRequest>> waitingQueue_;
    size_t maxConcurrentRequest_ = 1;
};

}  // namespace crixsdk
