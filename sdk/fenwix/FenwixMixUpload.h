// The mixed upload: stored rows of every enabled module go to the event server in one command-4
// request (request kind -> that kind's package) and are deleted once the server answers result 0.
// Sizes adapt: twice the records and bytes on Wi-Fi, half after repeated failures elsewhere.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixRealTime.h"

namespace fenwix {

class FenwixMixDataUploader : public AnaPersistListener,
                              public FenwixNetRequestDelegate,
                              public std::enable_shared_from_this<FenwixMixDataUploader> {
public:
    static constexpr int64_t kBaseBytes = 30720;
    static std::shared_ptr<FenwixMixDataUploader> sharedInstance();
    static void resetShared();

    void setMaxPkgSize(int size);
    int maxPkgSize() const { return maxPkgSize_.load(); }
    std::optional<std::string> uploadUrl() const;
    void setUploadUrl(std::string url);
    bool isUploading() const { return isUploading_.load(); }
    void setMaxSizeDataListener(std::weak_ptr<AnaUplaodNotifier> listener);

    std::vector<int> getAllSupportedPersistTypesWithWifi(bool wifi) const;
    void onPersist() override;
    bool checkMixSizeForUpload();
    bool doUpload();
    // Rows in order up to the byte budget; the first row is always taken, however large, so one
    // oversized row cannot block every later upload.
    static PersistList doSizeProtect(const PersistList& rows, int64_t maxBytes);
    std::shared_ptr<FenwixRequestPackage> getUploadPkg(int64_t maxBytes, bool cleanData);
    bool deleteUploadData(const std::shared_ptr<FenwixRequestPackage>& request);
    bool processStrategy(const std::shared_ptr<FenwixResponsePackage>& response);

    void finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                            std::shared_ptr<FenwixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error, std::shared_ptr<FenwixRequestPackage> request) override;

    int failureCount() const { return failCount_.load(); }

private:
    void failureStep();

    mutable std::recursive_mutex mutex_;
    std::optional<std::string> uploadUrl_;
    std::atomic<bool> isUploading_{false};
    std::atomic<int> maxPkgSize_{50};
    std::weak_ptr<AnaUplaodNotifier> listener_;
    std::atomic<bool> lastFailed_{false};
    std::atomic<int> failCount_{0};
    std::atomic<int> inFlight_{0};
};

}  // namespace fenwix
