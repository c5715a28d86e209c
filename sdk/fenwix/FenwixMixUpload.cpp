/*
 * Uploads stored rows of all analytics modules in one request, one request at a time. A persist
 * notice leads to a size check, then to building a package and starting the request; the reply
 * comes back through the delegate methods. Rows sent this way stay in the store until a reply with
 * result 0, so a failed request loses nothing and the next upload fetches them again. The upload
 * flag keeps a second request from starting, and the failure state shrinks later packages.
 */
#include "sdk/fenwix/FenwixMixUpload.h"

#include <algorithm>

#include "platform/core/NeverDestroyed.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixSpeed.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixMixDataUploader>> gUploaderHeld;
std::shared_ptr<FenwixMixDataUploader>& gUploader = gUploaderHeld.value;
}  // namespace

std::shared_ptr<FenwixMixDataUploader> FenwixMixDataUploader::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gUploader) gUploader = std::make_shared<FenwixMixDataUploader>();
    return gUploader;
}

void FenwixMixDataUploader::resetShared() {
    std::lock_guard lock(gMutex);
    gUploader.reset();
}

void FenwixMixDataUploader::setMaxPkgSize(int size) {
    // Accepts 21 to 99; any other size leaves the current one in force.
    if (size > 20 && size < 100) maxPkgSize_ = size;
}

std::optional<std::string> FenwixMixDataUploader::uploadUrl() const {
    std::lock_guard lock(mutex_);
    return uploadUrl_;
}

void FenwixMixDataUploader::setUploadUrl(std::string url) {
    std::lock_guard lock(mutex_);
    uploadUrl_ = std::move(url);
}

void FenwixMixDataUploader::setMaxSizeDataListener(std::weak_ptr<AnaUplaodNotifier> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// Collects each module's persist types without repeats, in module order. Type 102 is added on
// Wi-Fi only, and not when the modules supply no type at all.
std::vector<int> FenwixMixDataUploader::getAllSupportedPersistTypesWithWifi(bool wifi) const {
    std::vector<int> types;
    for (const auto& module : FenwixAnalytics::getDefualtAnalytics()->anaModules())
        for (int t : module->getModuleUploadPersistTypes())
            if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    if (wifi && !types.empty()) types.push_back(102);
    return types;
}

// A live listener takes over completely: it is told, and no size check or upload follows here. It
// is held weakly, so once it is gone the uploader acts by itself again.
void FenwixMixDataUploader::onPersist() {
    std::shared_ptr<AnaUplaodNotifier> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_.lock();
    }
    // Called after the lock is released, so the listener's work does not hold up other users of
    // the uploader.
    if (listener) {
        listener->reachMaxsize();
        return;
    }
    // A quick way out before taking the lock; doUpload tests the flag again under it. The mutex is
    // recursive, which lets doUpload and getUploadPkg lock it again from here.
    if (isUploading_) return;
    std::lock_guard lock(mutex_);
    if (!checkMixSizeForUpload()) return;
    if (FenwixEventManager::isEventUploadClose()) return;
    doUpload();
}

bool FenwixMixDataUploader::checkMixSizeForUpload() {
    const bool wifi = FenwixNetworkUtil::activeWLAN();
    // With the default of 50, an upload is due at 50 rows, or at 25 on Wi-Fi.
    int threshold = maxPkgSize_ < 1 ? 50 : maxPkgSize_.load();
    if (wifi) threshold /= 2;
    const auto types = getAllSupportedPersistTypesWithWifi(wifi);
    if (types.empty()) return false;
    platform::Error error;
    const int count = FenwixSqlitePersistHandler::getDefaultHandler()->getObjectCountOfTypes(types, &error);
    // A negative count means the query failed, which is different from an empty store.
    if (count < 0) {
        fenwixError("ERROR: error when get data count in checkMixSizeForUpload %@ ", error.localizedDescription());
        return false;
    }
    return count >= threshold && count != 0;
}

bool FenwixMixDataUploader::doUpload() {
    std::lock_guard lock(mutex_);
    if (isUploading_) return false;
    if (!uploadUrl_ || uploadUrl_->empty()) {
        fenwixError("ERROR: error mix uplaod for uploadUrl nil");
        return false;
    }
    if (!FenwixEventManager::isAllowUploadByWifi()) return false;
    // Raised before the package is built and lowered again if there is nothing to send. Once the
    // request has started, the delegate methods lower it.
    isUploading_ = true;
    // Passing false keeps the rows in the store until the server has accepted them.
    auto package = getUploadPkg(kBaseBytes, false);
    if (!package || !package->sBuffer) {
        isUploading_ = false;
        return false;
    }
    // The delegate is passed as a weak pointer to this object, so the uploader must be owned by a
    // shared_ptr, as sharedInstance arranges.
    FenwixAnaNetRequest::initWithUrl(*uploadUrl_, package, weak_from_this())->startAsync();
    return true;
}

PersistList FenwixMixDataUploader::doSizeProtect(const PersistList& rows, int64_t maxBytes) {
    // A budget below 1 means no limit.
    if (rows.empty() || maxBytes < 1) return rows;
    PersistList kept;
    int64_t sum = 0;
    for (const auto& row : rows) {
        sum += row->encLength;
        // With a budget of 100, rows of 60, 30 and 30 bytes keep the first two. A later row that
        // exactly reaches the budget is left out too: 60 and 40 keep only the 60.
        if (sum >= maxBytes && !kept.empty()) break;
        kept.push_back(row);
        if (sum >= maxBytes) break;
    }
    return kept;
}

// Builds a command-4 package from the stored rows, or returns null when there are none or the
// fetch failed. From the defaults of 50 rows and 30720 bytes, Wi-Fi gives 100 and 61440, and
// repeated failures elsewhere give 25 and 15360. With cleanData the rows leave the store at once;
// a failed delete is logged and the package is still returned.
std::shared_ptr<FenwixRequestPackage> FenwixMixDataUploader::getUploadPkg(int64_t maxBytes, bool cleanData) {
    std::lock_guard lock(mutex_);
    inFlight_ = 0;
    const bool wifi = FenwixNetworkUtil::activeWLAN();
    int limit = maxPkgSize_ < 1 ? 50 : maxPkgSize_.load();
    if (wifi) {
        limit *= 2;
        maxBytes *= 2;
    } else if (lastFailed_ && failCount_ >= 3) {
        limit /= 2;
        maxBytes /= 2;
    }
    const auto types = getAllSupportedPersistTypesWithWifi(wifi);
    auto store = FenwixSqlitePersistHandler::getDefaultHandler();
    platform::Error error;
    PersistList rows = store->getObjectsWithCountOfTypes(types, limit, &error);
    if (rows.empty() && error.code()) {
        fenwixWarn("WARN: got an err when fetch mix records : %@", error.localizedDescription());
        return nullptr;
    }
    rows = doSizeProtect(rows, maxBytes);
    if (rows.empty()) return nullptr;
    inFlight_ = static_cast<int>(rows.size());
    auto mix = std::make_shared<FenwixMixPackage>();
    mix->addUploadElements(rows);
    if (cleanData && !store->deleteObjects(rows, &error))
        fenwixError("ERROR: got an err when clean fetched objects : %@", error.localizedDescription());
    auto package = FenwixRequestPackage::initWithData(4, mix);
    package->eventCnt = static_cast<int32_t>(rows.size());
    return package;
}

// Deletes exactly the rows carried by the request, not a fresh query, so rows stored since then
// stay. Returns false when the request carries no rows or the delete fails.
bool FenwixMixDataUploader::deleteUploadData(const std::shared_ptr<FenwixRequestPackage>& request) {
    auto mix = request ? std::dynamic_pointer_cast<FenwixMixPackage>(request->sBuffer) : nullptr;
    const PersistList rows = mix ? mix->getUploadElements() : PersistList{};
    if (rows.empty()) return false;
    fenwixInfo("INFO: CRIX Mix Uploader suceed uploaded and cleaned %d records", static_cast<int>(rows.size()));
    platform::Error error;
    if (!FenwixSqlitePersistHandler::getDefaultHandler()->deleteObjects(rows, &error)) {
        fenwixError("ERROR: UPLOAD_ERR:reomve uploaded elements records in mix meet error %@ ",
                    error.localizedDescription());
        return false;
    }
    return true;
}

bool FenwixMixDataUploader::processStrategy(const std::shared_ptr<FenwixResponsePackage>& response) {
    if (!response) return false;
    auto targets = std::dynamic_pointer_cast<FenwixSpeedMonitorStrategy>(response->sBuffer);
    if (response->cmd != 103 || !targets) return true;
    // Targets piggy-backed on the reply: they replace the speed module's, through the strategy
    // processor (which applies and stores a strategy that differs from the one in force).
    auto current = FenwixAnalytics::getDefualtAnalytics()->localStrategy();
    if (!current) return true;
    auto changed = current->copy();
    if (auto part = changed->getStrategyForKey(2)) {
        // The part is copied before it is changed, so the object found under key 2 is not written
        // to.
        auto replaced = std::make_shared<FenwixModuleStrategy>(*part);
        replaced->sms = targets->toObnModel();
        changed->moduleStrategys[2] = replaced;
        FenwixCommonStrategyProcesser::processStrategy(changed);
    }
    return true;
}

// The first failure in a row only sets the flag and later ones count, so the count reaches 3,
// where packages shrink, at the fourth. A reply with result 0 clears both.
void FenwixMixDataUploader::failureStep() {
    if (lastFailed_) ++failCount_;
    lastFailed_ = true;
}

void FenwixMixDataUploader::finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                                               std::shared_ptr<FenwixRequestPackage> request) {
    isUploading_ = false;
    if (!response) {
        fenwixError("ERROR: FenwixMixDataUploader failed with nil rsponse");
        return;
    }
    if (response->result != 0) {
        fenwixError("ERROR: FenwixMixDataUploader failed with  error result code %c ", int(response->result));
        failureStep();
        return;
    }
    fenwixInfo("INFO: CRIX MixDataUploader uploading ... success finish request with %d records", inFlight_.load());
    lastFailed_ = false;
    failCount_ = 0;
    // The rows go before the modules run: an upload started from there would otherwise fetch them
    // again.
    deleteUploadData(request);
    processStrategy(response);
    for (const auto& module : FenwixAnalytics::getDefualtAnalytics()->anaModules()) module->executeFunction();
}

void FenwixMixDataUploader::failWithResponse(std::optional<platform::Error> error,
                                             std::shared_ptr<FenwixRequestPackage>) {
    failureStep();
    isUploading_ = false;
    if (error)
        fenwixError("ERROR: FenwixMixDataUploader failed with eror %@", error->localizedDescription());
    else
        fenwixError("ERROR: FenwixMixDataUploader failed with unkown eror");
}

}  // namespace fenwix
