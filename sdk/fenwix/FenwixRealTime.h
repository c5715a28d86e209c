// The real-time path: direct events wait in a small buffer that is sent as one command-2 package
// once it holds the effective count (server "realNumUp", else the app's, else 10) or the effective
// delay has passed (server "realDelayUp", else the app's, else 60 s). What cannot be sent goes back
// to the batched path, or (the part of a package over the byte limit, a background flush) into the
// store under its cap.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Timer.h"
#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixPackages.h"

namespace fenwix {

class FenwixEventRecord;

class AnaUplaodNotifier {
public:
    virtual ~AnaUplaodNotifier() = default;
    virtual void reachMaxsize() = 0;
};

class FenwixRealTimeEventHandler : public AnaUplaodNotifier,
                                   public std::enable_shared_from_this<FenwixRealTimeEventHandler> {
public:
    static std::shared_ptr<FenwixRealTimeEventHandler> sharedInstance();
    static void resetShared();

    void setMaxSizeDataListener(std::weak_ptr<AnaUplaodNotifier> listener);
    // 5..600 seconds; other values ignored.
    static void setUserRealEventDuratio(int seconds);
    // 5..50; other values ignored.
    static void setUserRealEventCount(int count);
    static int getUserRealEventDuration();
    static int getUserRealEventCount();

    // False when the event finds no place under the store's cap (see FenwixBatched.h).
    virtual bool saveObject(std::shared_ptr<FenwixEventRecord> event);
    void fireSchedule();
    void reachMaxsize() override;
    std::shared_ptr<FenwixRequestPackage> getUploadPkg(int maxBytes);
    void saveObjectsToLocalDB(const std::shared_ptr<FenwixRequestPackage>& package);
    void flushObjectsToDB();
    std::shared_ptr<FenwixEventRecord> findObjectByName(const std::string& name) const;
    static size_t bufferedCount();

    int effectiveCount() const;
    int effectiveDelay() const;

    std::atomic<int> realEventDuration{1};
    std::atomic<int> realEventMaxCount{10};
    std::atomic<int> cloudRealDelayUp{0};
    std::atomic<int> cloudRealNumUp{0};
    std::atomic<bool> isCloudParamInit{false};

protected:
    void bufferObject(std::shared_ptr<FenwixEventRecord> event);
    void initTimer();
    void clearTimer();
    void cloudParamInit();
};

class FenwixRealTimeMergeEventHandler : public FenwixRealTimeEventHandler {
public:
    static std::shared_ptr<FenwixRealTimeMergeEventHandler> sharedInstance();
    bool saveObject(std::shared_ptr<FenwixEventRecord> event) override;
};

class FenwixRealTimeEventUploader : public AnaUplaodNotifier,
                                    public FenwixNetRequestDelegate,
                                    public std::enable_shared_from_this<FenwixRealTimeEventUploader> {
public:
    static constexpr int kMaxPackageBytes = 30720;
    static std::shared_ptr<FenwixRealTimeEventUploader> sharedInstance();
    static void resetShared();

    void reachMaxsize() override;
    void finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                            std::shared_ptr<FenwixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error, std::shared_ptr<FenwixRequestPackage> request) override;

private:
    std::recursive_mutex mutex_;
};

}  // namespace fenwix
