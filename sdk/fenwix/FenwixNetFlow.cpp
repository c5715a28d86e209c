/*
 * Counts the bytes the app sends and receives, split by Wi-Fi and other networks, and turns them
 * into analytics events. A finished transfer enters through notifyTransfer, which calls the
 * registered delegate first and the second listener after it. The flow recorder is the delegate
 * once enabled: it keeps day and month counters in memory, writes them to the model's key store,
 * and tells the listener when the limit is passed. The event recorder is the listener once
 * enabled: it sums bytes still to be reported, uploads that sum, and can also keep one running
 * event per network kind in the event database.
 */
#include "sdk/fenwix/FenwixNetFlow.h"

#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixPersist.h"

namespace fenwix {

namespace {
// Guards the four shared pointers below, not the counters, which each recorder protects with its
// own mutex_. Where the flow recorder needs both, gMutex is taken first (see enable); taking them
// the other way round could deadlock.
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixNetFlowRecorder>> gRecorderHeld;
std::shared_ptr<FenwixNetFlowRecorder>& gRecorder = gRecorderHeld.value;
platform::NeverDestroyed<std::shared_ptr<FenwixNetFlowEventRecorder>> gEventRecorderHeld;
std::shared_ptr<FenwixNetFlowEventRecorder>& gEventRecorder = gEventRecorderHeld.value;
platform::NeverDestroyed<std::shared_ptr<AnaCommunicationNetFlowDelegate>> gDelegateHeld;
// The first receiver of a transfer; while it is empty, notifyTransfer drops the transfer for the
// second receiver as well.
std::shared_ptr<AnaCommunicationNetFlowDelegate>& gDelegate = gDelegateHeld.value;
platform::NeverDestroyed<std::shared_ptr<AnaCommunicationNetFlowDelegate>> gOtherHeld;
std::shared_ptr<AnaCommunicationNetFlowDelegate>& gOther = gOtherHeld.value;

// Serves twice: as the user defaults key of the bytes not yet reported and as the name of the
// event that reports them.
constexpr const char* kConsumedKey = "crix_sdk_net_consumed";

using C = FenwixNetFlowRecorder::Counters;
// Ties a key store key to one counter through a pointer to member. Each table entry sets exactly
// one of flow (64-bit bytes) and count (32-bit number of transfers), and the helpers below use the
// null one to choose the other.
struct Field {
    const char* key;
    int64_t C::*flow = nullptr;
    int32_t C::*count = nullptr;
};
// The six values of a day, then of a month, in the order of their keys.
constexpr Field kDayFields[] = {{"AnaNetFlowDayVal", &C::toDayFlow},
                                {"AnaDownNetFlowDayVal", &C::toDayDownFlow},
                                {"AnaNetFlowDayCountVal", nullptr, &C::todayCount},
                                {"AnaNetFlowDayWiFiVal", &C::toDayWiFiFlow},
                                {"AnaDownNetFlowDayWiFiVal", &C::toDayDownWiFiFlow},
                                {"AnaNetFlowDayCountWiFiVal", nullptr, &C::todayWifiCount}};
constexpr Field kMonthFields[] = {{"AnaNetFlowMonthVal", &C::totalFlow},
                                  {"AnaDownNetFlowMonthVal", &C::totalDownFlow},
                                  {"AnaNetFlowMonthCountVal", nullptr, &C::totalCount},
                                  {"AnaNetFlowMonthWiFiVal", &C::totalWiFiFlow},
                                  {"AnaDownNetFlowMonthWiFiVal", &C::totalDownWiFiFlow},
                                  {"AnaNetFlowMonthCountWiFiVal", nullptr, &C::totalWifiCount}};
// These two keys hold the day or month string that the stored values belong to; loadPeriod
// compares it with the current one before it accepts any value.
constexpr const char* kDayKey = "AnaNetFlowDayKey";
constexpr const char* kMonthKey = "AnaNetFlowMonthKey";

template <size_t N>
void zero(C& c, const Field (&fields)[N]) {
    // Both branches are cast to void because the conditional operator needs one common type, while
    // the assignments yield int64_t and int32_t.
    for (const auto& f : fields) f.flow ? void(c.*f.flow = 0) : void(c.*f.count = 0);
}

template <size_t N>
void unset(const Field (&fields)[N]) {
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    for (const auto& f : fields) model->unSetKey(f.key);
}

// Reads a period's values when its stored key names the current period, else forgets them.
template <size_t N>
void loadPeriod(C& c, const char* periodKey, const std::string& current, const Field (&fields)[N]) {
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    auto stored = model->getKey(periodKey);
    // With no period stored there is nothing to read, and the counters stay as they are.
    if (!stored) return;
    if (!(stored->isString() && *stored->stringIf() == current)) {
        model->unSetKey(periodKey);
        unset(fields);
        return;
    }
    for (const auto& f : fields) {
        auto v = model->getKey(f.key);
        if (!v || !v->isNumber()) continue;  // an entry of the wrong class is ignored
        const int64_t n = v->asInt64().value_or(0);
        f.flow ? void(c.*f.flow = n) : void(c.*f.count = static_cast<int32_t>(n));
    }
}

// Stores the period string together with its values. Counters below 1 are skipped, not written as
// 0, so a value stored earlier survives when its counter is zeroed; whoever zeroes a period must
// also call unset.
template <size_t N>
void persistPeriod(const C& c, const char* periodKey, const std::string& current, const Field (&fields)[N]) {
    // Values without a period string could never be matched by loadPeriod, so nothing is written.
    if (current.empty()) return;
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    model->setKey(periodKey, platform::Value(current));
    for (const auto& f : fields) {
        const int64_t n = f.flow ? c.*f.flow : c.*f.count;
        if (n >= 1) model->setKey(f.key, platform::Value(static_cast<long long>(n)));
    }
}
}  // namespace

// ---- recorder ----

std::shared_ptr<FenwixNetFlowRecorder> FenwixNetFlowRecorder::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gRecorder) gRecorder = std::make_shared<FenwixNetFlowRecorder>();
    return gRecorder;
}

// Drops both recorders and both receivers, then stops the old recorder's timer. The recorder is
// moved into a local so that it stays alive while its mutex_ is held, and that lock is taken only
// after gMutex has been released.
void FenwixNetFlowRecorder::resetShared() {
    std::shared_ptr<FenwixNetFlowRecorder> old;
    {
        std::lock_guard lock(gMutex);
        old = std::move(gRecorder);
        gEventRecorder.reset();
        gDelegate.reset();
        gOther.reset();
    }
    if (old) {
        std::lock_guard lock(old->mutex_);
        if (old->resetTimer_) old->resetTimer_->invalidate();
    }
}

std::shared_ptr<AnaCommunicationNetFlowDelegate> FenwixNetFlowRecorder::otherNotifier() {
    std::lock_guard lock(gMutex);
    return gOther;
}

// Copies both receivers under gMutex and calls them after releasing it. The flow recorder's
// onNetFlowHappened takes gMutex again through otherNotifier, so calling it with the lock held
// would deadlock.
void FenwixNetFlowRecorder::notifyTransfer(const std::string& name, const std::string& status, int64_t elapse,
                                           bool isWiFi, int64_t up, int64_t down, double reqTime) {
    std::shared_ptr<AnaCommunicationNetFlowDelegate> delegate, other;
    {
        std::lock_guard lock(gMutex);
        delegate = gDelegate;
        other = gOther;
    }
    if (!delegate) return;
    delegate->onNetFlowHappened(name, status, elapse, isWiFi, up, down, reqTime);
    if (other) other->recordFlowEventWithIsWifi(isWiFi, up, down);
}

// Makes this recorder the delegate or removes whichever delegate is set. It must already be owned
// by a shared_ptr, as shared_from_this requires.
bool FenwixNetFlowRecorder::enable(bool on) {
    enabled_ = on;
    std::lock_guard global(gMutex);
    if (on) {
        gDelegate = shared_from_this();
    } else {
        gDelegate.reset();
        std::lock_guard lock(mutex_);
        // Makes the next loadData or transfer read the key store again after the recorder is
        // switched back on.
        loaded_ = false;
    }
    return true;
}

void FenwixNetFlowRecorder::setOtherNotifier(std::shared_ptr<AnaCommunicationNetFlowDelegate> other) {
    std::lock_guard lock(gMutex);
    gOther = std::move(other);
}

FenwixNetFlowRecorder::Counters FenwixNetFlowRecorder::counters() const {
    std::lock_guard lock(mutex_);
    return c_;
}

// The caller holds mutex_. The current day and month strings are set before each loadPeriod call
// because they decide whether the stored values still count.
void FenwixNetFlowRecorder::loadLocked() {
    const double now = FenwixDeviceUtil::nowSeconds();
    c_.dayStr = FenwixDeviceUtil::getDayTimeStrBy(now);
    loadPeriod(c_, kDayKey, c_.dayStr, kDayFields);
    c_.monthStr = FenwixDeviceUtil::getMonthTimeStrBy(now);
    loadPeriod(c_, kMonthKey, c_.monthStr, kMonthFields);
    // Already over the maximum when the process starts: counted as reported for today.
    if (c_.toDayFlow > maxDayFlow) dayFlowRetained_ = true;
    loaded_ = true;
}

// Returns true only when this call did the reading; false means the counters were loaded before.
bool FenwixNetFlowRecorder::loadData() {
    std::lock_guard lock(mutex_);
    if (loaded_) return false;
    loadLocked();
    return true;
}

void FenwixNetFlowRecorder::persistLocked() {
    persistPeriod(c_, kDayKey, c_.dayStr, kDayFields);
    persistPeriod(c_, kMonthKey, c_.monthStr, kMonthFields);
}

bool FenwixNetFlowRecorder::persistData() {
    std::lock_guard lock(mutex_);
    persistLocked();
    return true;
}

// Zeroes the counters in memory only. The stored values remain, and persistData does not replace
// them because it skips zeros; cleanPersistData removes them.
bool FenwixNetFlowRecorder::clean() {
    std::lock_guard lock(mutex_);
    zero(c_, kDayFields);
    zero(c_, kMonthFields);
    return true;
}

// Removes the stored values only. The counters in memory stay, so a later persist writes them
// back.
bool FenwixNetFlowRecorder::cleanPersistData() {
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    model->unSetKey(kDayKey);
    model->unSetKey(kMonthKey);
    unset(kDayFields);
    unset(kMonthFields);
    return true;
}

// Loads on first use, starts a new day or month if needed, adds the transfer and persists, all
// under mutex_. The overload report follows after the lock is released, using copies taken inside
// it.
void FenwixNetFlowRecorder::onNetFlowHappened(const std::string&, const std::string&, int64_t, bool isWiFi,
                                              int64_t up, int64_t down, double) {
    if (!enabled_) return;
    std::string day;
    int32_t count = 0;
    int64_t total = 0, totalDown = 0;
    {
        std::lock_guard lock(mutex_);
        if (!loaded_) loadLocked();
        const double now = FenwixDeviceUtil::nowSeconds();
        // The stored values must be removed along with the zeroing. Otherwise yesterday's Wi-Fi
        // bytes, say, would stay under their key while today's Wi-Fi counter is 0, and would be
        // loaded as today's once persistLocked has stored the new day string.
        if (const std::string today = FenwixDeviceUtil::getDayTimeStrBy(now); c_.dayStr != today) {
            c_.dayStr = today;
            zero(c_, kDayFields);
            unset(kDayFields);
        }
        if (const std::string month = FenwixDeviceUtil::getMonthTimeStrBy(now); c_.monthStr != month) {
            c_.monthStr = month;
            zero(c_, kMonthFields);
            unset(kMonthFields);
        }
        if (isWiFi) {
            c_.toDayWiFiFlow += up, c_.toDayDownWiFiFlow += down, ++c_.todayWifiCount;
            c_.totalWiFiFlow += up, c_.totalDownWiFiFlow += down, ++c_.totalWifiCount;
        } else {
            // For a transfer of 300 bytes up and 1200 down off Wi-Fi, toDayFlow and totalFlow grow
            // by 300, toDayDownFlow and totalDownFlow by 1200, and both counts by 1. The Wi-Fi
            // counters are separate and not included here.
            c_.toDayFlow += up, c_.toDayDownFlow += down, ++c_.todayCount;
            c_.totalFlow += up, c_.totalDownFlow += down, ++c_.totalCount;
        }
        persistLocked();
        day = c_.dayStr;
        count = c_.todayCount;
        total = c_.totalFlow;
        totalDown = c_.totalDownFlow;
    }
    // Taken after mutex_ is released, which keeps the lock order of enable.
    auto other = otherNotifier();
    // Kept as it is: the month's bytes are compared with the day's maximum.
    if (!other || isWiFi || total <= maxDayFlow || dayFlowRetained_) return;
    other->onDayNetFlowOverload(day, count, total, totalDown);
    dayFlowRetained_ = true;
    // Allows the next report after the coming midnight. At 23:00:00 midnight is 3600 seconds away,
    // so the timer is set to between 3601 and 4200 seconds.
    initResetDayFlowTimer(FenwixDeviceUtil::secondsToNextDayWithJitter(FenwixDeviceUtil::nowSeconds()));
}

// Replaces any earlier timer on the main thread. The block takes mutex_, so call this without
// holding it. The weak pointers keep neither the block nor the timer from letting the recorder be
// destroyed.
void FenwixNetFlowRecorder::initResetDayFlowTimer(double seconds) {
    std::weak_ptr<FenwixNetFlowRecorder> weak = shared_from_this();
    platform::performOnMainThread([weak, seconds] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->resetTimer_) self->resetTimer_->invalidate();
        self->resetTimer_ = platform::Timer::scheduled(seconds, false, [weak](platform::Timer&) {
            if (auto recorder = weak.lock()) recorder->resetDayFlowSwitch();
        });
    });
}

void FenwixNetFlowRecorder::resetDayFlowSwitch() { dayFlowRetained_ = false; }

// ---- event recorder ----

std::shared_ptr<FenwixNetFlowEventRecorder> FenwixNetFlowEventRecorder::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gEventRecorder) gEventRecorder = std::make_shared<FenwixNetFlowEventRecorder>();
    return gEventRecorder;
}

void FenwixNetFlowEventRecorder::resetShared() { FenwixNetFlowRecorder::resetShared(); }

// Registers as the second receiver, so bytes arrive only while a delegate is set too. Switching
// off unregisters it but leaves the sums in memory.
bool FenwixNetFlowEventRecorder::enable(bool on) {
    enabled = on;
    if (!on) {
        FenwixNetFlowRecorder::sharedInstance()->setOtherNotifier(nullptr);
        return true;
    }
    FenwixNetFlowRecorder::sharedInstance()->setOtherNotifier(shared_from_this());
    // Saved bytes are read only when nothing is pending, so they do not replace bytes already
    // counted. The upload follows 10 seconds later and does nothing if the sum is still 0.
    if (needReportFlow == 0) {
        if (auto stored = platform::UserDefaults::standardUserDefaults()->dictionaryForKey(kConsumedKey)) {
            auto read = [&](const char* key) -> int64_t {
                auto it = stored->find(key);
                return it != stored->end() && it->second.isNumber()
                           ? static_cast<int32_t>(it->second.asInt64().value_or(0))
                           : 0;
            };
            if (const int64_t total = read("total"); total >= 1) needReportFlow = total;
            if (const int64_t notWifi = read("notwifi"); notWifi >= 1) needReportNotWifiFlow = notWifi;
        }
        std::weak_ptr<FenwixNetFlowEventRecorder> weak = shared_from_this();
        platform::DispatchQueue::main()->after(10.0, [weak] {
            if (auto self = weak.lock()) self->uploadFlowEvent();
        });
    }
    return true;
}

// The first sum covers both network kinds and the second is the part off Wi-Fi. After 1500 bytes
// off Wi-Fi and 500 on Wi-Fi they are 2000 and 1500.
void FenwixNetFlowEventRecorder::recordFlowEventWithIsWifi(bool isWiFi, int64_t up, int64_t down) {
    needReportFlow += up + down;
    if (!isWiFi) needReportNotWifiFlow += up + down;
}

namespace {
void storeConsumed(int64_t total, int64_t notWifi) {
    auto defaults = platform::UserDefaults::standardUserDefaults();
    defaults->setObject(platform::Value(platform::Value::Dictionary{
                            {"total", platform::Value(static_cast<long long>(total))},
                            {"notwifi", platform::Value(static_cast<long long>(notWifi))}}),
                        kConsumedKey);
    defaults->synchronize();
}
}  // namespace

// Keeps the unreported sums in user defaults, where enable picks them up when nothing is pending.
void FenwixNetFlowEventRecorder::saveFlowData() { storeConsumed(needReportFlow, needReportNotWifiFlow); }

// Also overwrites the saved sums with zeros, which enable ignores because it accepts only values
// from 1 up; otherwise bytes already reported could be loaded and reported again.
void FenwixNetFlowEventRecorder::cleanFlowData() {
    needReportFlow = 0;
    needReportNotWifiFlow = 0;
    storeConsumed(0, 0);
}

// When the module is disabled or no byte is pending, the sums are left for a later call. Otherwise
// they are cleared as soon as the event is handed over.
void FenwixNetFlowEventRecorder::uploadFlowEvent() {
    if (!FenwixEventModule::isModuleEnabled() || needReportFlow < 1) return;
    platform::Value::Dictionary params{{"A64", platform::Value(static_cast<long long>(needReportFlow.load()))},
                                       {"A65", platform::Value(static_cast<long long>(needReportNotWifiFlow.load()))}};
    FenwixEventRecordHandler::getDefaultHandler()->recordUserEventAndUpload(kConsumedKey, false, true, 0, 0,
                                                                            platform::Value(std::move(params)));
    cleanFlowData();
}

void FenwixNetFlowEventRecorder::onDayNetFlowOverload(const std::string& day, int32_t counts, int64_t up,
                                                      int64_t down) {
    if (!FenwixEventModule::isModuleEnabled()) return;
    platform::Value::Dictionary params{{"day", platform::Value(day)},
                                       {"downConsumed", platform::Value(static_cast<long long>(down))},
                                       {"counts", platform::Value(counts)}};
    // The sent bytes go in as the event's numeric argument, while the received bytes and the count
    // travel in the dictionary.
    FenwixEventRecordHandler::getDefaultHandler()->recordUserEventAndUpload(
        "crix_upload_maxdayflow_reached", false, true, 0, up, platform::Value(std::move(params)));
}

// ---- running traffic events (types 32 and 33) ----

FenwixNetFlowEventRecorder::Running FenwixNetFlowEventRecorder::running(bool isWiFi) const {
    std::lock_guard lock(mutex_);
    return isWiFi ? wifi_ : other_;
}

bool FenwixNetFlowEventRecorder::clean(bool isWiFi) {
    std::lock_guard lock(mutex_);
    (isWiFi ? wifi_ : other_) = Running{};
    return true;
}

// Tells whether the store holds the running event of this network kind. If it holds none, the sums
// in memory are cleared too, so the next event starts from zero and does not repeat bytes of the
// event that is gone.
bool FenwixNetFlowEventRecorder::checkNetFlowEvent(bool isWiFi) {
    platform::Error error;
    auto stored = FenwixSqlitePersistHandler::getDefaultHandler()->getObjectByType(
        isWiFi ? kWiFiEventType : kOtherEventType, &error);
    // A failed read does not prove that the row is gone, so the sums are kept.
    if (error.code()) return false;
    if (stored) return true;
    clean(isWiFi);
    return false;
}

namespace {
// Writes the running event into its row. A record that has no row yet is inserted and its new row
// id read back: replacing "row -1" would let the Wi-Fi and the other event overwrite each other.
bool writeRunningEvent(const std::shared_ptr<FenwixEventRecord>& event, platform::Error* error) {
    auto store = FenwixSqlitePersistHandler::getDefaultHandler();
    if (event->dbid >= 0) return store->updateObject(event, error);
    if (!store->saveObject(event, error)) return false;
    // A failed read-back still returns true, since the insert itself succeeded.
    if (auto back = store->getObjectByType(event->type, error)) event->dbid = back->dbid;
    return true;
}
}  // namespace

void FenwixNetFlowEventRecorder::onNetFlowHappened(const std::string&, const std::string&, int64_t, bool isWiFi,
                                                   int64_t up, int64_t down, double reqTime) {
    // Done before mutex_ is taken below, because clean locks it itself. It also runs while the
    // module is disabled, so the sums follow the store even then.
    checkNetFlowEvent(isWiFi);
    if (!FenwixEventModule::isModuleEnabled()) return;
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    // A request time of 0 means not given. The server offset is added in seconds, and only once a
    // server time has been received.
    double when = reqTime != 0 ? reqTime : FenwixDeviceUtil::nowSeconds();
    if (model->gotServerTime) when += static_cast<double>(model->serverTimeDelta.load());
    const int type = isWiFi ? kWiFiEventType : kOtherEventType;

    std::lock_guard lock(mutex_);
    Running& kept = isWiFi ? wifi_ : other_;
    // Works on a copy, so the kept state changes in one step at the end.
    Running next = kept;
    // Set by the first transfer only and kept for the event's whole life. Fractions are cut before
    // the conversion to milliseconds: 12.75 s becomes 12000.
    if (next.startTime == 0) next.startTime = static_cast<int64_t>(when) * 1000;
    next.upFlow += up;
    next.downFlow += down;
    next.count += 1;
    platform::Value::Dictionary params{{"upconsumed", platform::Value(static_cast<long long>(next.upFlow))},
                                       {"timescounted", platform::Value(next.count)},
                                       {"starttime", platform::Value(static_cast<long long>(next.startTime))}};
    platform::Error error;
    // The stored record is preferred because it carries its row id, so the write below updates
    // that row. Next comes the record kept in memory, and last a new one, which is inserted.
    auto stored = std::dynamic_pointer_cast<FenwixEventRecord>(
        FenwixSqlitePersistHandler::getDefaultHandler()->getObjectByType(type, &error));
    if (error.code()) fenwixError("ERROR: get net flow event failed %@", error.localizedDescription());
    next.event = stored ? stored : kept.event ? kept.event : std::make_shared<FenwixEventRecord>();
    FenwixEventRecordHandler::getDefaultHandler()->createRecordObject(
        *next.event, isWiFi ? "crix_upload_wifi_consumed" : "crix_upload_nowifi_consumed", true, 0, next.downFlow,
        platform::Value(std::move(params)));
    // Set after createRecordObject has filled the record, because getObjectByType finds the row by
    // this type.
    next.event->type = type;
    // Cleared so that an error of the read above is not taken for one of the write.
    error = platform::Error();
    if (!writeRunningEvent(next.event, &error))
        fenwixError("ERROR: update net flow event failed %@", error.localizedDescription());
    // Taken over even when the write failed. If an older row is still there, the next transfer
    // writes these bytes along with its own; without a row, checkNetFlowEvent starts again from
    // zero.
    kept = std::move(next);
}

}  // namespace fenwix
