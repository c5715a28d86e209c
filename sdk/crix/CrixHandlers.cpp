/*
 * Sends the SDK's three kinds of request (strategy query, user summaries, crash records) and acts
 * on the replies. Each handler wraps its data in a request header, starts a CrixNetRequest with a
 * weak reference to itself and gets the outcome in finishWithResponse or failWithResponse. An
 * in-flight flag per handler is claimed before the request starts and released by the outcome, so
 * every path that claims it must lead to a release. A strategy query can carry the pending
 * summaries; it then holds the user info handler's flag too and releases it through
 * cleanUserInfoData. Stored data is removed only after a reply with result 0.
 */
#include "sdk/crix/CrixHandlers.h"

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Thread.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSettings.h"

namespace crixsdk {

namespace {
// Creates its object on the first get, under the lock, so two first callers share one instance.
// T's constructor runs inside that lock and must not ask for its own shared instance. After reset,
// a block that still owns the old object keeps it alive while the next get makes a new one.
template <class T>
struct Shared {
    std::mutex mutex;
    std::shared_ptr<T> instance;
    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex);
        if (!instance) instance = std::make_shared<T>();
        return instance;
    }
    void reset() {
        std::lock_guard lock(mutex);
        instance.reset();
    }
};
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<Shared<CrixStrategyQueryHandler>> gQueryHeld;
platform::NeverDestroyed<Shared<CrixUserInfoUploadHandler>> gUserInfoHeld;
platform::NeverDestroyed<Shared<CrixCrashUploadHandler>> gUploadHeld;
// Must stay below the holders: objects in one source file are initialised in order of declaration.
Shared<CrixStrategyQueryHandler>& gQuery = gQueryHeld.value;
Shared<CrixUserInfoUploadHandler>& gUserInfo = gUserInfoHeld.value;
Shared<CrixCrashUploadHandler>& gUpload = gUploadHeld.value;

std::string today() { return CrixDeviceUtil::getDayTimeStrBy(platform::Clock::now().secondsSince1970); }

// A missing strategy and one with an empty url both fall back to the default address.
std::string urlOf(const std::shared_ptr<CrixLocalStrategy>& strategy) {
    if (strategy && !strategy->url.empty()) return strategy->url;
    return CrixSettings::current().defaultUrl();
}
}  // namespace

// ---- strategy query ----

std::shared_ptr<CrixStrategyQueryHandler> CrixStrategyQueryHandler::sharedInstance() { return gQuery.get(); }
void CrixStrategyQueryHandler::resetShared() { gQuery.reset(); }

// Restores the day of the last successful query, so a restart on the same day does not ask again.
// A missing or non-string value leaves lastDay_ empty, which switches the day check off.
CrixStrategyQueryHandler::CrixStrategyQueryHandler() {
    auto stored = CrixModelBase::getDefualtAnaModel()->getKey("last_st_time");
    if (stored && stored->isString()) lastDay_ = *stored->stringIf();
}

bool CrixStrategyQueryHandler::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

// Passes four gates before it asks: no query in flight, querying not switched off by the strategy,
// not yet done today, and the interval since the last success elapsed. With no strategy held the
// switch counts as on. A `now` of 0 means the current clock.
void CrixStrategyQueryHandler::checkStrategyQuery(double now) {
    if (inFlight()) return;
    auto strategy = CrixCrashModule::sharedInstance()->localStrategy();
    if (strategy && !strategy->queryEnable) {
        crixWarn("strategy closed query strategy");
        return;
    }
    std::string lastDay;
    double lastTime;
    {
        // Copied out together, so the lock is not held during the calls to the model and the clock
        // below.
        std::lock_guard lock(mutex_);
        lastDay = lastDay_;
        lastTime = lastQueryTime_;
    }
    // A changed app version lifts the once-a-day limit, but the interval below still applies.
    if (!lastDay.empty() && today() == lastDay && !CrixModelBase::getDefualtAnaModel()->isVersionChanged()) {
        crixWarn("today already executed strategy query ");
        return;
    }
    if (lastTime > 0) {
        // An interval under 28800 s (8 hours) is replaced by a whole day: 3600 becomes 86400,
        // while 30000 is used as it is, so a check 20000 s after the last success returns here.
        const int interval = queryInterval < 28800 ? 86400 : queryInterval.load();
        const double at = now != 0 ? now : platform::Clock::now().secondsSince1970;
        if (at - lastTime < interval) return;
    }
    startStrategyQuery();
}

void CrixStrategyQueryHandler::startStrategyQuery() {
    {
        // Test and claim happen under one lock. The look in checkStrategyQuery is only an early
        // exit; two callers may both pass it, and just one gets past this point.
        std::lock_guard lock(mutex_);
        if (inFlight_) return;
        inFlight_ = true;
    }
    auto model = CrixModelBase::getDefualtAnaModel();
    auto header = CrixRequestPackage::initWithData(*model, 510, nullptr);
    auto userInfo = CrixUserInfoUploadHandler::sharedInstance();
    // Pending summaries ride along and turn command 510 into 540. Building the package claims the
    // user info handler's flag, which the reply must release. If the package comes back null, the
    // query goes out as a plain 510.
    if (userInfo->haveUserInfoData())
        if (auto package = userInfo->getStartUploadData()) {
            header->cmd = 540;
            header->sBuffer = package;
        }
    auto request = CrixNetRequest::initWithUrl(urlOf(CrixCrashModule::sharedInstance()->localStrategy()),
                                               header, weak_from_this());
    request->startAsync();
}

// Releases the flag first, then splits: a missing reply or a non-zero result goes to failQuery and
// records neither time nor day, so a later check is not held back by this attempt.
void CrixStrategyQueryHandler::finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                                                  std::shared_ptr<CrixRequestPackage> request) {
    {
        std::lock_guard lock(mutex_);
        inFlight_ = false;
    }
    if (!response || response->result != 0) {
        if (!response)
            crixError("CrixStrategyQueryHandler failed with nil rsponse");
        else
            crixError("CrixStrategyQueryHandler failed with  error result code %i ", int(response->result));
        failQuery(request);
        return;
    }
    crixInfo("sdk strategy query success");
    {
        std::lock_guard lock(mutex_);
        lastQueryTime_ = platform::Clock::now().secondsSince1970;
    }
    auto module = CrixCrashModule::sharedInstance();
    module->setHasSyncServer(true);
    // The buffer is taken for a strategy only under command 510 and only if it has that type;
    // otherwise the strategy in use stays.
    if (response->cmd == 510)
        if (auto strategy = std::dynamic_pointer_cast<CrixLocalStrategy>(response->sBuffer))
            module->processStrategy(strategy);
    // A reply that carries no strategy says nothing about capture: only a strategy that switches
    // it off may, so without one held the module stays as it is.
    if (module->localStrategy()) module->checkAndEnable();
    // Summaries that travelled with the query have been delivered and are deleted. A query that
    // carried nothing leaves them to a separate upload, which the module may now start.
    if (request) {
        if (auto package = std::dynamic_pointer_cast<CrixUserInfoPackage>(request->sBuffer))
            CrixUserInfoUploadHandler::sharedInstance()->cleanUserInfoData(package);
        else if (!request->sBuffer)
            module->checkAndUploadUserInfo();
    }
    // Recorded in memory for the day check and in the model for the constructor of the next run.
    // This is reached only on success, so a failed query does not use up the day.
    const std::string day = today();
    std::lock_guard lock(mutex_);
    lastDay_ = day;
    CrixModelBase::getDefualtAnaModel()->setKey("last_st_time", day);
}

void CrixStrategyQueryHandler::failWithResponse(std::optional<platform::Error> error,
                                                std::shared_ptr<CrixRequestPackage> request) {
    {
        std::lock_guard lock(mutex_);
        inFlight_ = false;
    }
    if (error)
        crixError("CrixStrategyQueryHandler failed with eror %@", error->localizedDescription());
    else
        crixError("CrixStrategyQueryHandler failed with unkown eror");
    failQuery(request);
}

// Common end of both failure paths. Passing null to cleanUserInfoData only releases that handler's
// flag; the summaries stay stored for a later attempt.
void CrixStrategyQueryHandler::failQuery(const std::shared_ptr<CrixRequestPackage>& request) {
    if (request && request->sBuffer) CrixUserInfoUploadHandler::sharedInstance()->cleanUserInfoData(nullptr);
    // Only without a local DB is the query tried again, after 60 s. It goes back through
    // checkStrategyQuery, so all the gates apply again, and the weak reference lets the timer
    // lapse if the handler is gone.
    if (!CrixCrashModule::sharedInstance()->hasLocalDB()) {
        std::weak_ptr<CrixStrategyQueryHandler> weak = weak_from_this();
        platform::DispatchQueue::global()->after(60.0, [weak] {
            if (auto self = weak.lock()) self->checkStrategyQuery(0);
        });
    }
}

// ---- user info ----

std::shared_ptr<CrixUserInfoUploadHandler> CrixUserInfoUploadHandler::sharedInstance() {
    return gUserInfo.get();
}
void CrixUserInfoUploadHandler::resetShared() { gUserInfo.reset(); }

// Restores the day of the last delivered summaries; an empty value means no upload is known and
// lets checkNeedUpload pass the day check.
CrixUserInfoUploadHandler::CrixUserInfoUploadHandler() {
    auto stored = CrixModelBase::getDefualtAnaModel()->getKey("user_info_uploaed_day");
    if (stored && stored->isString()) uploadedDay_ = *stored->stringIf();
}

bool CrixUserInfoUploadHandler::uploading() const {
    std::lock_guard lock(mutex_);
    return inProgress_;
}

// Answers whether an upload is due but claims nothing, so the answer can be outdated at once;
// getStartUploadData tests inProgress_ again when it claims it. A changed app version lifts the
// daily limit here too.
bool CrixUserInfoUploadHandler::checkNeedUpload() {
    std::lock_guard lock(mutex_);
    if (inProgress_) return false;
    auto strategy = CrixCrashModule::sharedInstance()->localStrategy();
    if (strategy && !strategy->userInfoEnable) {
        crixWarn("strategy closed userinfo upload");
        return false;
    }
    if (!uploadedDay_.empty() && !CrixModelBase::getDefualtAnaModel()->isVersionChanged() &&
        uploadedDay_ == today()) {
        crixWarn("sdk has already report user info today");
        return false;
    }
    return true;
}

// The store is asked for its size only when an upload is due.
bool CrixUserInfoUploadHandler::haveUserInfoData() {
    return checkNeedUpload() && CrixFilePersistHandler::sharedInstance()->getCurrSize() > 0;
}

// Claims inProgress_ and builds the package from the device values and the stored summaries. A
// non-null result leaves the flag set, and the caller must see that a reply or cleanUserInfoData
// clears it. The file handler's lock is taken while mutex_ is held, so code holding the file
// handler's lock must not call in here.
std::shared_ptr<CrixUserInfoPackage> CrixUserInfoUploadHandler::getStartUploadData() {
    std::lock_guard lock(mutex_);
    if (inProgress_) {
        crixWarn("init userinfo upload  executing, will retrun");
        return nullptr;
    }
    inProgress_ = true;
    auto model = CrixModelBase::getDefualtAnaModel();
    auto package = std::make_shared<CrixUserInfoPackage>();
    package->proceName = model->processName;
    package->deviceId = model->openudid();
    StringMap& values = package->valueMap.emplace();
    values["A1"] = std::to_string(model->memSize);
    values["A2"] = std::to_string(model->diskSize);
    values["A5"] = model->cpuArch;
    values["A13"] = CrixDeviceUtil::isReet() ? "true" : "false";
    values["A23"] = model->appVersion;
    values["A24"] = model->osVer;
    package->type = firstBuilt_ ? 2 : 1;
    // Set once the type is chosen: the package that finds the flag unset has type 1 and later ones
    // have type 2, even if that first one is dropped below for having no summaries.
    firstBuilt_ = true;
    auto files = CrixFilePersistHandler::sharedInstance();
    files->loadAllDatas();
    package->summaryInfos = files->getAllDatas();
    summaryCount_ = static_cast<int>(package->summaryInfos.size());
    // With nothing to send no reply will come, so the claim is given back here; otherwise each
    // later upload would be refused.
    if (package->summaryInfos.empty()) {
        inProgress_ = false;
        return nullptr;
    }
    return package;
}

// Only inProgress_ can stop this upload; the daily limit and the strategy's switch are tested in
// checkNeedUpload, which is not asked here.
void CrixUserInfoUploadHandler::startUserInfoUpload() {
    {
        std::lock_guard lock(mutex_);
        summaryCount_ = 0;
    }
    auto package = getStartUploadData();
    if (!package) return;
    auto header = CrixRequestPackage::initWithData(*CrixModelBase::getDefualtAnaModel(), 520, package);
    auto request = CrixNetRequest::initWithUrl(urlOf(CrixCrashModule::sharedInstance()->localStrategy()),
                                               header, weak_from_this());
    request->startAsync();
}

// Releases the flag and, given a package with summaries, removes these from the store and marks
// the day as done. A null or empty package only releases the flag and returns false, which is how
// failQuery uses it.
bool CrixUserInfoUploadHandler::cleanUserInfoData(const std::shared_ptr<CrixUserInfoPackage>& package) {
    {
        std::lock_guard lock(mutex_);
        inProgress_ = false;
    }
    if (!package || package->summaryInfos.empty()) return false;
    lastUploadTime = CrixDeviceUtil::nowMillis();
    crixInfo("UserInfoUploadHandler clean  %d records ", int(package->summaryInfos.size()));
    // Only the summaries that were sent are named, so ones saved while the request was out are not
    // part of the deletion.
    CrixFilePersistHandler::sharedInstance()->deleteDatas(package->summaryInfos);
    std::lock_guard lock(mutex_);
    lastUploadTime = CrixDeviceUtil::nowMillis();
    uploadedDay_ = today();
    CrixModelBase::getDefualtAnaModel()->setKey("user_info_uploaed_day", uploadedDay_);
    return true;
}

// Tries once more after 300 s. If another upload is under way by then, getStartUploadData returns
// null and the retry ends there.
void CrixUserInfoUploadHandler::restartUpload() {
    std::weak_ptr<CrixUserInfoUploadHandler> weak = weak_from_this();
    platform::DispatchQueue::global()->after(300.0, [weak] {
        if (auto self = weak.lock()) {
            crixInfo("restart userinfo upload after 300s");
            self->startUserInfoUpload();
        }
    });
}

void CrixUserInfoUploadHandler::finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                                                   std::shared_ptr<CrixRequestPackage> request) {
    // Read under the same lock that releases the flag, as the next upload may overwrite
    // summaryCount_ straight afterwards.
    int count;
    {
        std::lock_guard lock(mutex_);
        inProgress_ = false;
        count = summaryCount_;
    }
    if (!response) {
        crixError(" UserInfoUploadHandler failed with nil rsponse");
        return;
    }
    // An error code from the server leads to a retry, whereas a missing reply above is only
    // logged. In both cases the summaries stay stored.
    if (response->result != 0) {
        crixError(" UserInfoUploadHandler failed with  error result code %i ", int(response->result));
        restartUpload();
        return;
    }
    crixInfo(" UserInfoUploadHandler success finish request with %d records ", count);
    if (request)
        if (auto package = std::dynamic_pointer_cast<CrixUserInfoPackage>(request->sBuffer))
            cleanUserInfoData(package);
}

void CrixUserInfoUploadHandler::failWithResponse(std::optional<platform::Error> error,
                                                 std::shared_ptr<CrixRequestPackage>) {
    {
        std::lock_guard lock(mutex_);
        inProgress_ = false;
    }
    if (error)
        crixError("CrixUserInfoUploadHandler failed with eror %@", error->localizedDescription());
    else
        crixError("CrixUserInfoUploadHandler failed with unkown eror");
    restartUpload();
}

// ---- crash upload ----

std::shared_ptr<CrixCrashUploadHandler> CrixCrashUploadHandler::sharedInstance() { return gUpload.get(); }
void CrixCrashUploadHandler::resetShared() { gUpload.reset(); }

// Moves the work to the global queue; true means queued, not sent. The count goes up before the
// block is handed over, so it covers waiting blocks too, and the strong reference keeps the
// handler alive until the block is done.
bool CrixCrashUploadHandler::uploadCrashes() {
    auto self = shared_from_this();
    ++queuedUploads_;
    platform::DispatchQueue::global()->async([self] {
        self->doUpload();
        --self->queuedUploads_;
    });
    return true;
}

// Sends one batch of stored crashes and plans a follow-up for the rest. The test of uploading_
// just saves reading the store; the real claim is made in doUploadExps.
bool CrixCrashUploadHandler::doUpload() {
    if (uploading_) {
        crixWarn("crash is uploading, will not doUpload");
        return false;
    }
    // One record more than the limit is requested, to learn whether any are left over. On WLAN the
    // limit is 3: four records come back, three are sent and the fourth triggers the follow-up.
    const int limit = CrixNetworkUtil::activeWLAN() ? 3 : 1;
    auto list = getCrashToUpload(limit + 1);
    if (list.empty()) return false;
    std::vector<std::shared_ptr<CrixExpObj>> batch;
    int64_t sum = 0;
    for (const auto& exp : list) {
        sum += exp->encLen;
        // The first record goes in whatever its size; otherwise one larger than the byte limit
        // would never be sent and would hold up those behind it.
        if (!batch.empty() && sum > kMaxBatchBytes) break;
        batch.push_back(exp);
        if (batch.size() >= size_t(limit)) break;
    }
    // Also true when the byte limit cut the batch short. If this batch is still out when the timer
    // fires, the follow-up's doUpload returns without sending.
    if (list.size() > batch.size()) {
        std::weak_ptr<CrixCrashUploadHandler> weak = weak_from_this();
        platform::DispatchQueue::main()->after(kFollowUpDelay, [weak] {
            if (auto self = weak.lock()) {
                crixInfo("uplaod left crashes");
                self->uploadCrashes();
            }
        });
    }
    return doUploadExps(batch, {}, {});
}

// Collects up to `max` records to send and clears out obsolete ones on the way. In merge mode the
// records due for deletion go first, and only those needing upload are considered.
std::vector<std::shared_ptr<CrixExpObj>> CrixCrashUploadHandler::getCrashToUpload(int max) {
    std::vector<std::shared_ptr<CrixExpObj>> result;
    if (max < 1) return result;
    auto files = CrixFilePersistHandler::sharedInstance();
    files->loadAllDatas();
    std::vector<std::shared_ptr<CrixExpObj>> candidates;
    if (CrixCrashHandler::sharedInstance()->isExpMergeUpload()) {
        auto stale = files->getCrashesNeedDel();
        if (!stale.empty()) files->deleteCrashes(stale);
        candidates = files->getCrashesNeedUpload(max);
    } else {
        candidates = files->getAllCrashed(max);
    }
    const std::string running = CrixModelBase::getDefualtAnaModel()->appVersion;
    // A record made under another app version is deleted instead of sent: with 1.2 running, one
    // marked 1.1 goes. A record without the A23 value cannot be compared and is kept. As this
    // comes after the `max` cut, four candidates with two old ones give two.
    for (const auto& exp : candidates) {
        if (exp->valueMap) {
            auto it = exp->valueMap->find("A23");
            if (it != exp->valueMap->end() && it->second != running) {
                crixWarn("got hsitory crash, will not upload");
                files->deleteCrash(exp);
                continue;
            }
        }
        result.push_back(exp);
    }
    return result;
}

bool CrixCrashUploadHandler::doUploadExps(const std::vector<std::shared_ptr<CrixExpObj>>& list,
                                          const std::string& bundleId, const std::string& bundleVer) {
    // Must come before the claim: with no request started, nothing would reset uploading_.
    if (list.empty()) return false;
    // The exchange tests and claims in one atomic step, so of two threads arriving together one
    // sends and the other gets false.
    if (uploading_.exchange(true)) {
        crixWarn("crash is uploading, wait");
        return false;
    }
    crixInfo("start crash data upload thread");
    auto body = std::make_shared<CrixExceptionUploadPackage>();
    body->list = list;
    auto header = CrixRequestPackage::initWithData(*CrixModelBase::getDefualtAnaModel(), 530, body);
    // Empty arguments keep the values the header already took from the model.
    if (!bundleId.empty()) header->bundleId = bundleId;
    if (!bundleVer.empty()) header->productVersion = bundleVer;
    auto request =
        CrixNetRequest::initWithUrl(CrixCrashModule::sharedInstance()->targetUrl(), header, weak_from_this());
    request->priority = 2;
    request->checkNetStatus = false;
    request->startAsync();
    return true;
}

void CrixCrashUploadHandler::finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                                                std::shared_ptr<CrixRequestPackage> request) {
    if (!response) {
        crixError(" CrashUploadHandler failed with nil rsponse");
    } else {
        if (response->result != 0) {
            crixError(" CrashUploadHandler failed with error code");
        } else {
            int records = 0, crashes = 0;
            if (request)
                if (auto body = std::dynamic_pointer_cast<CrixExceptionUploadPackage>(request->sBuffer)) {
                    // Settled while uploading_ is still set, so another doUpload cannot pick up
                    // the records just delivered and send them twice.
                    doUploadPostProcess(body->list);
                    for (const auto& exp : body->list) {
                        ++records;
                        crashes += exp->crashCount();
                    }
                }
            crixInfo(" CrashUploadHandler SUCC finish crash uploading. with %d records and %d crashes",
                     records, crashes);
        }
        // Stands outside the result test, so a strategy is taken over even from a reply that
        // reports an error.
        if (response->cmd == 510)
            if (auto strategy = std::dynamic_pointer_cast<CrixLocalStrategy>(response->sBuffer))
                CrixCrashModule::sharedInstance()->processStrategy(strategy);
    }
    // Last step on every path, also without a reply; it lets the next batch start and ends the
    // wait in checkAndUploadAfterCrash.
    uploading_ = false;
}

// Nothing is settled here, so the stored records remain for a later upload; no retry is scheduled.
void CrixCrashUploadHandler::failWithResponse(std::optional<platform::Error> error,
                                              std::shared_ptr<CrixRequestPackage>) {
    if (error)
        crixError("CrashUploadHandler failed with eror %@", error->localizedDescription());
    else
        crixError("CrashUploadHandler failed with unkown eror");
    uploading_ = false;
}

bool CrixCrashUploadHandler::doUploadPostProcess(const std::vector<std::shared_ptr<CrixExpObj>>& list) {
    if (list.empty()) return true;
    // The stored records are settled against what was sent: a repeat counted in a record while it
    // was out is not deleted with it.
    return CrixFilePersistHandler::sharedInstance()->settleUploaded(
        list, CrixCrashHandler::sharedInstance()->isExpMergeUpload(), CrixDeviceUtil::getTimeOfTodayStart());
}

// In merge mode only a crash with dcount 0 is sent now: dcount 0 goes up, dcount 3 waits in the
// store. Outside merge mode both go up.
void CrixCrashUploadHandler::onCrashHappened(std::shared_ptr<CrixExpObj> exp) {
    if (!exp) return;
    // Outside merge mode a crash goes up at once, also when it was counted into a stored record.
    if (exp->dcount == 0 || !CrixCrashHandler::sharedInstance()->isExpMergeUpload())
        checkAndUploadAfterCrash(exp);
    else
        crixInfo("Crash merge upload trigger is on, it will be uploaded tomorrow!");
}

// Blocks the calling thread so that the request can finish before the process may end. If another
// upload held the flag, `exp` is not sent by this call and the wait is for that other upload.
void CrixCrashUploadHandler::checkAndUploadAfterCrash(const std::shared_ptr<CrixExpObj>& exp) {
    crixInfo("start upload crash and wait for 5s");
    doUploadExps({exp}, {}, {});
    if (!uploading_) return;
    crixWarn("crash less than 1s after start or isUplaoding, will wait a moment for uploading the crash");
    // Checks once a second and gives up after five sleeps, about 5 s. The reply must arrive on
    // another thread, or the flag could not change during the wait.
    for (int n = 1; n <= 5 && uploading_; ++n) {
        crixInfo("crash uploading waiting %d s", n);
        platform::Thread::sleepFor(1.0);
    }
}

}  // namespace crixsdk
