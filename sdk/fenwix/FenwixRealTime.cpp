/*
 * Collects events in memory and passes them on as one package, to the network or to the batched
 * store. An event added to the buffer has first taken a place under the store's cap; the place is
 * given back after a successful reply, or used when the event goes to the store instead.
 * bufferObject either fires at once or asks for a timer, fireSchedule picks the listener or the
 * store, and getUploadPkg empties the buffer. The plain and the merging handler work on the same
 * BufferState, so an event saved through one can leave through the other.
 */
#include "sdk/fenwix/FenwixRealTime.h"

#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {

// Shared by the plain and the merging handler, under one lock.
struct BufferState {
    // Recursive, because saveObject holds it while fireSchedule, clearTimer and getUploadPkg lock
    // it again on the same thread.
    std::recursive_mutex mutex;
    std::vector<std::shared_ptr<FenwixEventRecord>> buffer;
    std::weak_ptr<AnaUplaodNotifier> listener;
    std::shared_ptr<platform::Timer> timer;
    // True from the moment a timer is asked for until clearTimer. The timer itself appears later,
    // on the main thread, so a null timer alone does not mean that none is on its way.
    bool timerRequested = false;
    std::atomic<int> userDuration{60};
    // The two Set flags tell a value chosen by the app from the initial 60 and 10. The getters
    // return the numbers either way, while the effective values use them only when the flag is
    // set.
    std::atomic<bool> userDurationSet{false};
    std::atomic<int> userCount{10};
    std::atomic<bool> userCountSet{false};
};

std::mutex gInstanceMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<BufferState>> gStateHeld;
std::shared_ptr<BufferState>& gState = gStateHeld.value;
platform::NeverDestroyed<std::shared_ptr<FenwixRealTimeEventHandler>> gPlainHeld;
std::shared_ptr<FenwixRealTimeEventHandler>& gPlain = gPlainHeld.value;
platform::NeverDestroyed<std::shared_ptr<FenwixRealTimeMergeEventHandler>> gMergeHeld;
std::shared_ptr<FenwixRealTimeMergeEventHandler>& gMerge = gMergeHeld.value;
platform::NeverDestroyed<std::shared_ptr<FenwixRealTimeEventUploader>> gUploaderHeld;
std::shared_ptr<FenwixRealTimeEventUploader>& gUploader = gUploaderHeld.value;

std::shared_ptr<BufferState> state() {
    std::lock_guard lock(gInstanceMutex);
    if (!gState) gState = std::make_shared<BufferState>();
    return gState;
}

}  // namespace

std::shared_ptr<FenwixRealTimeEventHandler> FenwixRealTimeEventHandler::sharedInstance() {
    // Creates the buffer state before the lock below is taken: state() locks the same
    // non-recursive mutex, so calling it under that lock would deadlock.
    state();
    std::lock_guard lock(gInstanceMutex);
    if (!gPlain) gPlain = std::make_shared<FenwixRealTimeEventHandler>();
    return gPlain;
}

std::shared_ptr<FenwixRealTimeMergeEventHandler> FenwixRealTimeMergeEventHandler::sharedInstance() {
    state();
    std::lock_guard lock(gInstanceMutex);
    if (!gMerge) gMerge = std::make_shared<FenwixRealTimeMergeEventHandler>();
    return gMerge;
}

void FenwixRealTimeEventHandler::resetShared() {
    std::shared_ptr<BufferState> old;
    {
        std::lock_guard lock(gInstanceMutex);
        old = std::move(gState);
        gPlain.reset();
        gMerge.reset();
    }
    // The old state is locked only after gInstanceMutex is released. Other methods call state()
    // while holding the state's mutex, so taking the two in the opposite order here could
    // deadlock.
    if (old) {
        std::lock_guard lock(old->mutex);
        if (old->timer) old->timer->invalidate();
    }
}

void FenwixRealTimeEventHandler::setMaxSizeDataListener(std::weak_ptr<AnaUplaodNotifier> listener) {
    auto s = state();
    std::lock_guard lock(s->mutex);
    s->listener = std::move(listener);
}

void FenwixRealTimeEventHandler::setUserRealEventDuratio(int seconds) {
    if (seconds < 5 || seconds > 600) return;
    auto s = state();
    s->userDuration = seconds;
    s->userDurationSet = true;
}

void FenwixRealTimeEventHandler::setUserRealEventCount(int count) {
    if (count < 5 || count > 50) return;
    auto s = state();
    s->userCount = count;
    s->userCountSet = true;
}

int FenwixRealTimeEventHandler::getUserRealEventDuration() { return state()->userDuration.load(); }
int FenwixRealTimeEventHandler::getUserRealEventCount() { return state()->userCount.load(); }

size_t FenwixRealTimeEventHandler::bufferedCount() {
    auto s = state();
    std::lock_guard lock(s->mutex);
    return s->buffer.size();
}

// The first source with a value of at least 1 wins: server, app, built-in. With cloudRealNumUp 0
// and an app value of 20 the result is 20; with neither it is 10.
int FenwixRealTimeEventHandler::effectiveCount() const {
    auto s = state();
    if (cloudRealNumUp >= 1) return cloudRealNumUp;
    if (s->userCountSet && s->userCount >= 1) return s->userCount;
    return realEventMaxCount;
}

// Result in seconds. The server's and the app's values are seconds already, but realEventDuration
// counts minutes, so its default of 1 gives 60.
int FenwixRealTimeEventHandler::effectiveDelay() const {
    auto s = state();
    if (cloudRealDelayUp >= 1) return cloudRealDelayUp;
    if (s->userDurationSet && s->userDuration >= 1) return s->userDuration;
    return realEventDuration * 60;
}

bool FenwixRealTimeEventHandler::saveObject(std::shared_ptr<FenwixEventRecord> event) {
    auto s = state();
    std::lock_guard lock(s->mutex);
    // A place under the store's cap is taken at once: should the send fail, the event goes there.
    if (!FenwixLocalDataRecordInterface::sharedInstance()->reserve()) return false;
    bufferObject(std::move(event));
    return true;
}

// The caller holds the state's mutex and has reserved the event's place. With an effective count
// of 10, the first event asks for a timer, the next eight only join the buffer, and the tenth
// fires on the caller's thread without waiting for the timer.
void FenwixRealTimeEventHandler::bufferObject(std::shared_ptr<FenwixEventRecord> event) {
    auto s = state();
    s->buffer.push_back(std::move(event));
    if (static_cast<int>(s->buffer.size()) >= effectiveCount()) {
        fireSchedule();
    } else if (!s->timerRequested) {
        s->timerRequested = true;
        auto self = shared_from_this();
        platform::performOnMainThread([self] { self->initTimer(); });
    }
}

// Reads the server's values once per handler object, as soon as a strategy with details exists;
// until then each call tries again. A key missing from the details leaves its value at 0, which
// the effective methods treat as unset.
void FenwixRealTimeEventHandler::cloudParamInit() {
    if (isCloudParamInit) return;
    auto strategy = FenwixEventModule::sharedInstance()->moduleStrategy();
    if (!strategy || !strategy->detail) return;
    isCloudParamInit = true;
    if (strategy->detail->count("realDelayUp")) cloudRealDelayUp = strategy->detailInt("realDelayUp");
    if (strategy->detail->count("realNumUp")) cloudRealNumUp = strategy->detailInt("realNumUp");
}

void FenwixRealTimeEventHandler::initTimer() {
    auto s = state();
    std::lock_guard lock(s->mutex);
    // The buffer may have been sent between the request and this main-thread call. clearTimer has
    // then withdrawn the request, and a timer started now would serve no waiting event.
    if (s->timer || !s->timerRequested) return;
    cloudParamInit();
    // The timer holds the handler weakly, so a pending timer does not keep a handler alive after
    // resetShared.
    std::weak_ptr<FenwixRealTimeEventHandler> weak = shared_from_this();
    s->timer = platform::Timer::scheduled(effectiveDelay(), false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->fireSchedule();
    });
}

// Drops both the timer and the request for one, so that the next buffered event can ask again.
// Leaving timerRequested set would stop later events from ever getting a timer.
void FenwixRealTimeEventHandler::clearTimer() {
    auto s = state();
    std::lock_guard lock(s->mutex);
    if (s->timer) s->timer->invalidate();
    s->timer.reset();
    s->timerRequested = false;
}

void FenwixRealTimeEventHandler::fireSchedule() {
    auto s = state();
    std::lock_guard lock(s->mutex);
    fenwixInfo("INFO: realtime upload timer fire");
    clearTimer();
    auto listener = s->listener.lock();
    // Without a living listener the events stay in the buffer, and since the timer is cleared by
    // now, the next event starts a new one.
    if (!listener || s->buffer.empty()) return;
    if (FenwixEventModule::isModuleEnabled() && FenwixEventManager::isAllowUploadByWifi() &&
        !FenwixEventManager::isEventUploadClose())
        listener->reachMaxsize();
    else
        reachMaxsize();
}

// The path taken when uploading is not allowed. A limit of 0 means no byte limit, so the whole
// buffer goes to the store in one piece, using the places reserved when the events came in.
void FenwixRealTimeEventHandler::reachMaxsize() {
    auto package = getUploadPkg(0);
    if (!package) return;
    auto body = std::dynamic_pointer_cast<FenwixEventRecordPackage>(package->sBuffer);
    if (body) FenwixLocalDataRecordInterface::sharedInstance()->keepReserved(body->getPkgElements());
}

std::shared_ptr<FenwixRequestPackage> FenwixRealTimeEventHandler::getUploadPkg(int maxBytes) {
    auto s = state();
    std::vector<std::shared_ptr<FenwixEventRecord>> copy;
    {
        std::lock_guard lock(s->mutex);
        // The swap empties the buffer under the lock, so two callers cannot package the same
        // event; the packaging and the store call then run on the private copy.
        copy.swap(s->buffer);
        clearTimer();
    }
    if (copy.empty()) return nullptr;
    auto body = std::make_shared<FenwixEventRecordPackage>();
    PersistList overflow;
    int64_t sum = 0;
    bool over = false;
    for (auto& record : copy) {
        sum += record->encLength;
        // Once the sum reaches the limit, that record and all after it overflow, which keeps the
        // order. With a limit of 30720 and lengths 20000, 10000 and 5000 the sums are 20000, 30000
        // and 35000, so the third goes to the store.
        if (maxBytes >= 1 && (over || sum >= maxBytes)) {
            over = true;
            overflow.push_back(record);
        } else {
            body->list.push_back(record);
        }
    }
    if (!overflow.empty()) FenwixLocalDataRecordInterface::sharedInstance()->keepReserved(overflow);
    // Happens when the first record alone reaches the limit: everything has gone to the store and
    // there is nothing to send.
    if (body->list.empty()) return nullptr;
    auto package = FenwixRequestPackage::initWithData(2, body);
    package->eventCnt = static_cast<int32_t>(body->list.size());
    return package;
}

// Takes back a package that was not delivered. Its events still hold their places, hence
// keepReserved and not a new reservation, which could be refused.
void FenwixRealTimeEventHandler::saveObjectsToLocalDB(const std::shared_ptr<FenwixRequestPackage>& package) {
    if (!package || !package->sBuffer) return;
    auto body = std::dynamic_pointer_cast<FenwixEventRecordPackage>(package->sBuffer);
    if (!body) return;
    fenwixInfo("INFO:  CRIX Realtime event uploader failed, and save %d records to database",
               static_cast<int>(body->list.size()));
    FenwixLocalDataRecordInterface::sharedInstance()->keepReserved(body->getPkgElements());
}

void FenwixRealTimeEventHandler::flushObjectsToDB() {
    auto s = state();
    PersistList records;
    {
        std::lock_guard lock(s->mutex);
        clearTimer();
        records.assign(s->buffer.begin(), s->buffer.end());
        s->buffer.clear();
    }
    // The events are handed over before the batched side flushes, so that this flush includes
    // them.
    auto batched = FenwixLocalDataRecordInterface::sharedInstance();
    batched->keepReserved(records);
    batched->flushObjectsToDB();
}

// Returns the buffered record itself, not a copy, which lets the merging handler change it in
// place. The first match in buffer order wins.
std::shared_ptr<FenwixEventRecord> FenwixRealTimeEventHandler::findObjectByName(const std::string& name) const {
    auto s = state();
    std::lock_guard lock(s->mutex);
    for (const auto& e : s->buffer)
        if (e->eventName == name) return e;
    return nullptr;
}

bool FenwixRealTimeMergeEventHandler::saveObject(std::shared_ptr<FenwixEventRecord> event) {
    auto s = state();
    std::lock_guard lock(s->mutex);
    auto handler = FenwixEventRecordHandler::getDefaultHandler();
    // A repeated name is folded into the record already waiting and takes no further place. Three
    // events of one name therefore use one place and leave as one record.
    if (auto buffered = findObjectByName(event->eventName)) {
        handler->mergeEvent(buffered, event);
        return true;
    }
    if (!FenwixLocalDataRecordInterface::sharedInstance()->reserve()) return false;
    handler->initMergeEvent(event);
    bufferObject(std::move(event));
    return true;
}

// ---- uploader ----

std::shared_ptr<FenwixRealTimeEventUploader> FenwixRealTimeEventUploader::sharedInstance() {
    std::lock_guard lock(gInstanceMutex);
    if (!gUploader) gUploader = std::make_shared<FenwixRealTimeEventUploader>();
    return gUploader;
}

void FenwixRealTimeEventUploader::resetShared() {
    std::lock_guard lock(gInstanceMutex);
    gUploader.reset();
}

void FenwixRealTimeEventUploader::reachMaxsize() {
    std::lock_guard lock(mutex_);
    auto handler = FenwixRealTimeEventHandler::sharedInstance();
    auto package = handler->getUploadPkg(kMaxPackageBytes);
    // Null when the buffer was empty or when every record overflowed into the store.
    if (!package) return;
    auto strategy = FenwixEventModule::sharedInstance()->moduleStrategy();
    if (!strategy || !strategy->uploadUrl || strategy->uploadUrl->empty()) {
        // Without an address the events are kept for the mixed upload instead of being lost.
        fenwixError("ERROR: error sync realtime event for uplaodUrl nil");
        handler->saveObjectsToLocalDB(package);
        return;
    }
    FenwixAnaNetRequest::initWithUrl(*strategy->uploadUrl, package, weak_from_this())->startAsync();
}

void FenwixRealTimeEventUploader::finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                                                     std::shared_ptr<FenwixRequestPackage> request) {
    // Only a reply with result 0 counts as delivered. A missing reply or another result sends the
    // events back to the store, still on their reserved places.
    if (response && response->result == 0) {
        fenwixInfo("INFO: CRIX finish realtime event uploading...success with %d records",
                   request ? request->eventCnt : 0);
        // The server has them: their places under the store's cap are free again.
        if (request)
            if (auto body = std::dynamic_pointer_cast<FenwixEventRecordPackage>(request->sBuffer))
                FenwixLocalDataRecordInterface::sharedInstance()->release(static_cast<int>(body->list.size()));
        return;
    }
    fenwixWarn("WARN: CRIX failed realtime event uploading with nil rsp or without OK resultcode");
    FenwixRealTimeEventHandler::sharedInstance()->saveObjectsToLocalDB(request);
}

void FenwixRealTimeEventUploader::failWithResponse(std::optional<platform::Error> error,
                                                   std::shared_ptr<FenwixRequestPackage> request) {
    if (error)
        fenwixError("ERROR: CRIX RealTimeNetWokHandler failed with eror %@", error->localizedDescription());
    else
        fenwixError("ERROR: CRIX RealTimeNetWokHandler failed with unkown eror");
    FenwixRealTimeEventHandler::sharedInstance()->saveObjectsToLocalDB(request);
}

}  // namespace fenwix
