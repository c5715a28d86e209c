// The three senders: the strategy query (510, or 540 carrying pending summaries), the daily
// user-info upload (520) and the crash upload (530).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixNetRequest.h"

namespace crixsdk {

// Each handler here derives from enable_shared_from_this, so it has to be owned by a shared_ptr
// before shared_from_this() is called on it; an object on the stack, or a call made inside the
// constructor, throws std::bad_weak_ptr.
class CrixStrategyQueryHandler : public CrixNetRequestDelegatge,
                                 public std::enable_shared_from_this<CrixStrategyQueryHandler> {
public:
    // The caller gets an owning pointer, so the handler it holds stays alive for as long as it
    // keeps that pointer, whatever becomes of the shared one.
    static std::shared_ptr<CrixStrategyQueryHandler> sharedInstance();
    static void resetShared();
    CrixStrategyQueryHandler();

    // Atomic because it is public: outside code can read or change it but cannot take the private
    // mutex_.
    std::atomic<int> queryInterval{86400};

    // `now` in seconds since 1970; 0 for the current time.
    void checkStrategyQuery(double now);
    void startStrategyQuery();
    void finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                            std::shared_ptr<CrixRequestPackage> request) override;
    // The error is optional, so an implementation has to cope with a failure that brings none.
    void failWithResponse(std::optional<platform::Error> error,
                          std::shared_ptr<CrixRequestPackage> request) override;
    void failQuery(const std::shared_ptr<CrixRequestPackage>& request);
    // A snapshot only: another thread may start or end a query right after it returns.
    bool inFlight() const;

private:
    // Not recursive, unlike the user-info handler's lock: a method holding it must not call
    // another that locks it. It is mutable so that const methods can lock it.
    mutable std::mutex mutex_;
    bool inFlight_ = false;
    std::string lastDay_;
    double lastQueryTime_ = 0;
};

class CrixUserInfoUploadHandler : public CrixNetRequestDelegatge,
                                  public std::enable_shared_from_this<CrixUserInfoUploadHandler> {
public:
    static std::shared_ptr<CrixUserInfoUploadHandler> sharedInstance();
    static void resetShared();
    CrixUserInfoUploadHandler();

    std::atomic<int64_t> lastUploadTime{0};

    bool checkNeedUpload();
    bool haveUserInfoData();
    std::shared_ptr<CrixUserInfoPackage> getStartUploadData();
    void startUserInfoUpload();
    bool cleanUserInfoData(const std::shared_ptr<CrixUserInfoPackage>& package);
    void restartUpload();
    void finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                            std::shared_ptr<CrixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error,
                          std::shared_ptr<CrixRequestPackage> request) override;
    bool uploading() const;

private:
    // Recursive, so a method that holds it may call another that locks it on the same thread.
    mutable std::recursive_mutex mutex_;
    bool inProgress_ = false;
    std::string uploadedDay_;
    bool firstBuilt_ = false;
    int summaryCount_ = 0;
};

class CrixCrashUploadHandler : public CrixNetRequestDelegatge,
                               public CrixCrashListener,
                               public std::enable_shared_from_this<CrixCrashUploadHandler> {
public:
    // One byte below 30 * 1024 = 30720.
    static constexpr int64_t kMaxBatchBytes = 30719;
    static constexpr double kFollowUpDelay = 120.0;

    static std::shared_ptr<CrixCrashUploadHandler> sharedInstance();
    static void resetShared();

    bool uploadCrashes();
    bool doUpload();
    std::vector<std::shared_ptr<CrixExpObj>> getCrashToUpload(int max);
    bool doUploadExps(const std::vector<std::shared_ptr<CrixExpObj>>& list, const std::string& bundleId,
                      const std::string& bundleVer);
    void finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                            std::shared_ptr<CrixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error,
                          std::shared_ptr<CrixRequestPackage> request) override;
    bool doUploadPostProcess(const std::vector<std::shared_ptr<CrixExpObj>>& list);
    void onCrashHappened(std::shared_ptr<CrixExpObj> exp) override;
    void checkAndUploadAfterCrash(const std::shared_ptr<CrixExpObj>& exp);
    // This and hasUploadQueued are two separate atomic loads, so reading both does not give one
    // consistent picture.
    bool isUploading() const { return uploading_.load(); }
    // Whether an upload asked for by uploadCrashes has yet to look at what is stored (it is then
    // either uploading or found nothing to send).
    bool hasUploadQueued() const { return queuedUploads_.load() > 0; }

private:
    std::atomic<bool> uploading_{false};
    // A count and not a flag: with two requests queued, the end of one leaves 1, and
    // hasUploadQueued still reports true.
    std::atomic<int> queuedUploads_{0};
};

}  // namespace crixsdk
