/*
 * Gathers an application's usage statistics and decides when each event leaves the device.
 * Tracking calls build an event, stamp it with a session id and pass it to `submit`, which holds
 * events back until the module has started and then puts them on the module's queue. There the
 * reporting strategy and the network state choose between sending, storing and dropping. Sessions
 * are renewed inside `sessionCheck`, which most tracking calls go through, and the application's
 * lifecycle notifications pause and resume page timing. Session, timing and pending state sit in
 * one module object behind its lock; settings, storage and sending belong to separate singletons.
 */
#include "sdk/chirra/ZTA/ZQOZTA.h"

#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <random>

#include "platform/core/Clock.h"
#include "platform/locale/TimeZone.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"
#include "sdk/chirra/ZTA/ZQOZTADispatcher.h"
#include "sdk/chirra/ZTA/ZQOZTAHelper.h"
#include "sdk/chirra/ZTA/ZQOZTAStore.h"

namespace chirra::zta {

using platform::Value;

namespace {

// Events submitted before the start are kept up to this number; the 129th and later ones are
// dropped.
constexpr size_t kMaxPending = 128;
// What quitting gives each of the module's queues to finish the work already on it.
constexpr double kQuitWaitSeconds = 2.0;
// Holds the second of the last periodic send, so the period of strategy 5 carries on across
// launches.
constexpr const char* kSentTsKey = "ZTA_SDK_DATA_SENT_TS";

// The module: its singleton state and the session state, which every thread touches, behind one
// recursive lock (a session opening submits events that count against the session).
struct Module {
    std::recursive_mutex mutex;
    bool started = false;
    // Set under the same lock as `started`, so whoever sees the module started also finds a queue;
    // `queueEvent` uses it without a null test.
    std::shared_ptr<platform::DispatchQueue> queue;
    std::vector<std::shared_ptr<platform::NotificationObserver>> observers;
    std::vector<std::shared_ptr<ZQOZTAEvent>> pending;
    // Both tables map a key to the second its timing began; an entry lives from the begin call to
    // the matching end.
    std::map<std::string, uint32_t> pageTiming;
    std::map<std::string, uint32_t> eventTiming;
    // 0 means that no session is open yet.
    uint32_t sessionId = 0;
    // In seconds. `stopSession` puts it back to 0, which makes the next timeout test succeed.
    uint32_t lastActivity = 0;
    // Unix seconds of the coming local midnight. The initial 0 lies in the past, so the first
    // `sessionCheck` opens a session.
    int64_t nextMidnight = 0;
    uint32_t sessionEventCount = 0;
    bool additionSent = false;
    // The page on screen. It stays set while the application is inactive, so that timing can
    // resume on return.
    Text currentPage;
    // The page whose view ended last, reported as the referrer of the next page view.
    Text lastPage;
    // Session ids come from a generator of the module's own: reseeding the process-wide one with
    // the second gave two sessions in one second the same id and disturbed every other user of it.
    std::mt19937 random{std::random_device{}()};
    ZQOZTA::Observer observer;
};

// Created on first use and not destroyed, so work still running while the process exits finds the
// lock and state intact.
Module& module() {
    static Module* m = new Module;
    return *m;
}

uint32_t nowSeconds() { return static_cast<uint32_t>(platform::Clock::wallMillis() / 1000); }

bool enabled() { return ZQOZTAHelper::getInstance()->checkZTAEnable(); }
bool statEnable() { return ZQOZTAConfig::getInstance()->statEnable(); }
bool present(const Text& t) { return t && !t->empty(); }

// Draws a session id: the count restarts and the next local midnight is set.
uint32_t drawId() {
    auto& m = module();
    std::lock_guard lock(m.mutex);
    m.sessionEventCount = 0;
    // With t = 1000000 and an offset of 3600, `local` is 1003600 % 86400 = 53200 seconds into the
    // day, and the next midnight is 1000000 + 86400 - 53200 = 1033200.
    const int64_t t = platform::Clock::wallMillis() / 1000;
    const int offset = platform::TimeZone::defaultZone().secondsFromGMT(platform::Date{double(t)});
    int64_t local = (t + offset) % 86400;
    // The remainder keeps the sign of a negative sum; adding a day brings it back into 0..86399.
    if (local < 0) local += 86400;
    m.nextMidnight = t + 86400 - local;
    // The mask keeps 31 bits, so the id also fits a signed 32-bit integer. A drawn 0 is possible,
    // and `sessionCheck` then draws again.
    return static_cast<uint32_t>(m.random() & 0x7FFFFFFFu);
}

void additionStep(bool force, const Text& appkey, bool realTime);

// The id is drawn before the session event is submitted, so that event is already counted against
// the new session's limit.
void openNewSession(const Text& appkey, bool realTime) {
    auto& m = module();
    uint32_t id;
    {
        std::lock_guard lock(m.mutex);
        id = drawId();
        m.sessionId = id;
    }
    // Strategy 3 only stores events as they come; a new session is one of the moments that sends
    // what has gathered.
    if (id != 0 && ZQOZTAConfig::getInstance()->reportStrategy() == 3) ZQOZTAStore::getInstance()->sendCachedEvents(-1);
    auto event = std::make_shared<ZQOZTASessionEnv>();
    event->sid = id;
    event->appkey = appkey;
    event->isRealTime = realTime;
    ZQOZTA::submit(event);
    // Forced, because `additionSent` may still be set from the session before.
    additionStep(true, appkey, false);
}

// Gives the id to stamp on an event, opening a session first when the old one has ended. The lock
// is held throughout, and opening submits events that take it again, hence the recursive mutex.
uint32_t sessionCheck(bool timeoutTest, const Text& appkey, bool realTime) {
    auto& m = module();
    std::lock_guard lock(m.mutex);
    const uint32_t now = nowSeconds();
    // With a timeout of 30 and the last activity at 1000, a check at 1029 keeps the session and
    // one at 1030 opens a new one. Callers that merely continue a session pass false.
    if (timeoutTest && now - m.lastActivity >= ZQOZTAConfig::getInstance()->sessionTimeoutSecs())
        openNewSession(appkey, realTime);
    // A session does not run past local midnight. One just opened by the timeout has already moved
    // `nextMidnight` on, so this does not open a second.
    if (int64_t{now} >= m.nextMidnight) openNewSession(appkey, realTime);
    m.lastActivity = now;
    if (m.sessionId == 0) openNewSession(appkey, realTime);
    return m.sessionId;
}

// Submits the addition event once, or again when forced. The flag is set before the `lumo` test,
// so without a number the later unforced calls stop early; `reportLumo` therefore forces the step.
void additionStep(bool force, const Text& appkey, bool realTime) {
    if (!statEnable()) return;
    auto& m = module();
    {
        std::lock_guard lock(m.mutex);
        if (!force && m.additionSent) return;
        m.additionSent = true;
    }
    if (!ZQOZTAConfig::getInstance()->lumo()) return;
    auto event = std::make_shared<ZQOZTAAdditionEvent>();
    {
        std::lock_guard lock(m.mutex);
        event->sid = m.sessionId;
    }
    event->appkey = appkey;
    event->isRealTime = realTime;
    ZQOZTA::submit(event);
}

// ------------------------------------------------------------------------- strategy

void storeEvent(const std::shared_ptr<ZQOZTAEvent>& event, bool tried, std::function<void()> then = nullptr) {
    ZQOZTAStore::getInstance()->storeEvent(event, tried, std::move(then));
}

// With an empty store the event goes straight out. Otherwise it joins the backlog, and the store
// is asked to send from there.
void sendNow(const std::shared_ptr<ZQOZTAEvent>& event) {
    auto store = ZQOZTAStore::getInstance();
    if (store->storedEventCount() == 0) {
        ZQOZTADispatcher::getInstance()->sendEvent(event, [](bool ok, std::shared_ptr<ZQOZTAEvent> sent) {
            auto store = ZQOZTAStore::getInstance();
            if (!ok) {
                // A failed event is kept, marked as already tried, for a later send.
                if (sent) store->storeEvent(sent, true, nullptr);
            } else if (store->storedEventCount() != 0) {
                // A successful send shows that the way is open, so whatever was stored in the
                // meantime follows.
                store->sendCachedEvents(-1);
            }
        });
        return;
    }
    // The flush is passed as the follow-up of the store operation instead of being called at once,
    // so that it comes after the new event's own write.
    storeEvent(event, false, [] { ZQOZTAStore::getInstance()->sendCachedEvents(-1); });
}

// Sends the stored events once the period is over. The first run finds no earlier time and only
// records one, which starts the period.
void periodTest() {
    auto defaults = platform::UserDefaults::standardUserDefaults();
    const int64_t now = nowSeconds();
    const int64_t last = defaults->integerForKey(kSentTsKey);
    const int64_t period = int64_t{ZQOZTAConfig::getInstance()->sendPeriodMinutes()} * 60;
    // With a period of 1440 minutes (86400 s) and a last send at 1000, a test at 87399 returns and
    // one at 87400 sends.
    if (last != 0 && now - last < period) return;
    if (last != 0) ZQOZTAStore::getInstance()->sendCachedEvents(-1);
    defaults->setInteger(now, kSentTsKey);
    defaults->synchronize();
}

// Runs on the module's queue, so settings and network state are those of this moment, not of the
// tracking call.
void strategyStep(const std::shared_ptr<ZQOZTAEvent>& event) {
    auto config = ZQOZTAConfig::getInstance();
    if (!config->statEnable()) return;
    // A real-time event is sent as under strategy 1, whatever strategy is configured.
    int32_t s = event->isRealTime ? 1 : config->reportStrategy();
    const auto status = platform::Reachability::reachabilityForInternetConnection()->currentReachabilityStatus();
    const bool reachable = status != platform::NetworkStatus::NotReachable;
    const bool wifi = status == platform::NetworkStatus::ReachableViaWiFi;
    // Strategy 7 keeps nothing: without Wi-Fi the event is dropped. The other strategies store it
    // while there is no network.
    if (s == 7) {
        if (!wifi) return;
    } else if (!reachable) {
        storeEvent(event, false);
        return;
    }
    // Smart reporting turns the other strategies into immediate sending on Wi-Fi: a configured 5
    // becomes 1 there, but stays 5 on a mobile network.
    if (s != 7 && config->smartReporting() && wifi) s = 1;
    switch (s) {
        case 1: sendNow(event); break;
        case 2: {
            // With a batch of 30, the 29th stored event sends nothing and the 30th triggers a send
            // of 30. The number is captured, so a changed setting does not affect a store
            // operation already under way.
            const uint32_t batch = config->minBatchReportCount();
            storeEvent(event, false, [batch] {
                auto store = ZQOZTAStore::getInstance();
                if (store->storedEventCount() >= batch) store->sendCachedEvents(static_cast<int32_t>(batch));
            });
            break;
        }
        // Nothing is sent from here. Under 3 the store is flushed at the start and at each new
        // session; 6 has no such trigger, so its events wait for another send, such as
        // `commitCachedStats`.
        case 3:
        case 6: storeEvent(event, false); break;
        case 4:
            if (wifi)
                sendNow(event);
            else
                storeEvent(event, false);
            break;
        // The period is tested after storing, so the newest event can be part of the send it
        // triggers.
        case 5: storeEvent(event, false, periodTest); break;
        // The result is ignored: a failed event is not stored for another try.
        case 7: ZQOZTADispatcher::getInstance()->sendEvent(event, [](bool, std::shared_ptr<ZQOZTAEvent>) {}); break;
        default: break;
    }
}

void queueEvent(const std::shared_ptr<ZQOZTAEvent>& event) {
    if (!event) return;
    auto& m = module();
    std::shared_ptr<platform::DispatchQueue> queue;
    {
        std::lock_guard lock(m.mutex);
        // A limit below 1 means no limit. With a limit of 2, the third event of a session is
        // dropped, and so are later ones until a new id is drawn and the count restarts.
        const int32_t limit = ZQOZTAConfig::getInstance()->maxSessionStatReportCount();
        if (limit >= 1 && m.sessionEventCount >= static_cast<uint32_t>(limit)) return;
        ++m.sessionEventCount;
        queue = m.queue;
    }
    queue->async([event] { strategyStep(event); });
}

// Ends the timing of the page on screen, so time spent inactive is not counted in its duration.
// `currentPage` stays set, and `onBecomeActive` begins the same page again.
void onResignActive() {
    if (!statEnable()) return;
    sessionCheck(false, std::nullopt, false);
    Text page;
    {
        std::lock_guard lock(module().mutex);
        page = module().currentPage;
    }
    if (page) ZQOZTA::trackDirectPageViewEnd(page, std::nullopt, false);
}

void onBecomeActive() {
    // The timeout is tested on return, so a long enough absence opens a new session before the
    // page is timed again.
    if (!statEnable()) return;
    sessionCheck(true, std::nullopt, false);
    Text page;
    {
        std::lock_guard lock(module().mutex);
        page = module().currentPage;
    }
    if (page) ZQOZTA::trackDirectPageViewBegin(page, std::nullopt);
}

// Waits until the work queued on `queue` so far has run, at most `seconds`.
void waitForQueuedWork(const std::shared_ptr<platform::DispatchQueue>& queue, double seconds) {
    if (!queue) return;
    auto done = platform::DispatchSemaphore::create(0);
    // The block captures the semaphore by value, so it can still signal it after the wait has
    // given up.
    queue->async([done] { done->signal(); });
    done->wait(seconds);
}

void onTerminate() {
    // The events made on the way out (the move to the background's among them) are still on the
    // module's queue, and their writes then on the store's: both run before the store closes, each
    // given a bounded time so that a stuck step cannot hold the quit.
    std::shared_ptr<platform::DispatchQueue> queue;
    {
        std::lock_guard lock(module().mutex);
        queue = module().queue;
    }
    waitForQueuedWork(queue, kQuitWaitSeconds);
    auto store = ZQOZTAStore::getInstance();
    waitForQueuedWork(store->queue(), kQuitWaitSeconds);
    store->close();
    // An index of 0 is not saved, so it cannot replace a number kept from an earlier run.
    if (const uint64_t index = ZQOZTAHelper::currentIndex(); index != 0)
        ZQOZTAKeyChain::save(kEventIndexKey, Value(index));
}

// Creates the module once (the state and lifecycle of its first `getInstance`).
void ensureStarted() {
    auto& m = module();
    {
        std::lock_guard lock(m.mutex);
        // Tested and set under one lock, so the setup below runs on just one thread even when
        // several calls arrive together.
        if (m.started) return;
        m.started = true;
        m.queue = platform::DispatchQueue::create("KavrinAnalysis");
    }
    auto helper = ZQOZTAHelper::getInstance();
    helper->setZTAEnableFlag(true);
    auto store = ZQOZTAStore::getInstance();
    ZQOZTADataConfigHolder::initSingleton([] {});
    helper->getUser();
    store->launch();
    if (ZQOZTAConfig::getInstance()->reportStrategy() == 3) store->sendCachedEvents(-1);
    ZQOZTAConfig::getInstance()->setPushDeviceToken(helper->getPQDeviceToken());
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers are kept in the module so that `resetForTesting` can remove them.
    auto add = [&](const char* name, std::function<void()> handler) {
        std::lock_guard lock(m.mutex);
        m.observers.push_back(center.addObserver(name, nullptr, nullptr,
                                                 [handler](const platform::Notification&) { handler(); }));
    };
    add("UIApplicationWillResignActiveNotification", onResignActive);
    // Only the session is looked after here; page timing already stops on resigning active and
    // starts again on becoming active.
    add("UIApplicationDidEnterBackgroundNotification", [] {
        if (statEnable()) sessionCheck(false, std::nullopt, false);
    });
    add("UIApplicationDidBecomeActiveNotification", onBecomeActive);
    add("UIApplicationWillEnterForegroundNotification", [] {
        if (statEnable()) sessionCheck(true, std::nullopt, false);
    });
    add("UIApplicationWillTerminateNotification", onTerminate);
}

bool trackingAllowed() { return enabled() && statEnable(); }

// Events with arguments and events with properties share one table; "[" here and "{" below keep
// them apart. The id "buy" with the arguments "a" and "b" gives "buy[ab". An end call must pass
// the same values to find its start.
std::string timingKey(const std::string& id, const ZQOZTA::Args& args) {
    std::string key = id + "[";
    for (const auto& a : args) key += a.isString() ? *a.stringIf() : a.description();
    return key;
}

std::string timingKey(const std::string& id, const ZQOZTA::Props& props) {
    std::string key = id + "{";
    for (const auto& [k, v] : props) key += k + (v.isString() ? *v.stringIf() : v.description());
    return key;
}

bool beginTiming(std::map<std::string, uint32_t>& table, const std::string& key) {
    auto& m = module();
    std::lock_guard lock(m.mutex);
    // A key already running keeps its first start time, and a full table takes no new key.
    if (table.count(key) || table.size() >= ZQOZTAConfig::getInstance()->maxParallelTimingEvents()) return false;
    table[key] = nowSeconds();
    return true;
}

// The seconds since the key's start (at least 1), removing it; nullopt without a start.
std::optional<uint32_t> endTiming(std::map<std::string, uint32_t>& table, const std::string& key) {
    auto& m = module();
    std::lock_guard lock(m.mutex);
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    const uint32_t elapsed = nowSeconds() - it->second;
    table.erase(it);
    // A start and an end at second 100 give 1, not 0; from 100 to 107 gives 7.
    return std::max<uint32_t>(elapsed, 1);
}

template <class Fill>
void customEvent(const Text& eventId, const Text& appkey, bool realTime, uint32_t duration, uint32_t sid, Fill fill) {
    auto event = std::make_shared<ZQOZTACustomEvent>();
    event->eventID = eventId;
    event->sid = sid;
    event->appkey = appkey;
    event->duration = duration;
    event->isRealTime = realTime;
    // The filler runs before this function returns, so callers can let it capture their arguments
    // by reference.
    fill(*event);
    ZQOZTA::submit(event);
}

template <class Values>
void timedBegin(const Text& eventId, const Values& values, const Text& appkey) {
    if (!trackingAllowed() || !present(eventId)) return;
    additionStep(false, appkey, false);
    beginTiming(module().eventTiming, timingKey(*eventId, values));
}

// Ends a timed event: a custom event with the call's arguments or properties and its duration.
template <class Values>
void timedEnd(const Text& eventId, const Values& values, const Text& appkey, bool realTime) {
    if (!trackingAllowed() || !present(eventId)) return;
    const auto duration = endTiming(module().eventTiming, timingKey(*eventId, values));
    // An end without a start reports nothing and leaves the session's activity time alone, since
    // the session is checked only after this.
    if (!duration) return;
    const uint32_t sid = sessionCheck(false, appkey, realTime);
    customEvent(eventId, appkey, realTime, *duration, sid, [&](ZQOZTACustomEvent& e) {
        // Chosen at compile time: the event gets either arguments or properties, matching the
        // begin call that was used.
        if constexpr (std::is_same_v<Values, ZQOZTA::Args>)
            e.args = values;
        else
            e.kvs = values;
    });
}

}  // namespace

// ------------------------------------------------------------------------- start and sessions

void ZQOZTA::startWithAppkey(const Text& appkey) {
    if (!statEnable() || !present(appkey)) return;
    auto config = ZQOZTAConfig::getInstance();
    const Text old = config->appkey();
    // Keys add up over repeated starts: "A" followed by "B" leaves "A|B".
    config->setAppkey(old ? *old + "|" + *appkey : *appkey);
    // Must come before the session check: the events of a new session are then queued instead of
    // held as pending, and the pending ones go ahead of them.
    ensureStarted();
    sessionCheck(true, std::nullopt, false);
}

bool ZQOZTA::startWithAppkey(const Text& appkey, const std::string& checkedSdkVersion) {
    // An application that expects a newer SDK than this one turns statistics off, which also
    // silences the later tracking calls.
    if (compareVersions(checkedSdkVersion, kSdkVersion) > 0) {
        ZQOZTAConfig::getInstance()->setStatEnable(false);
        return false;
    }
    startWithAppkey(appkey);
    return true;
}

bool ZQOZTA::started() {
    std::lock_guard lock(module().mutex);
    return module().started;
}

uint32_t ZQOZTA::currentSessionId() {
    std::lock_guard lock(module().mutex);
    return module().sessionId;
}

void ZQOZTA::startNewSession(bool isRealTime) {
    // Opens a session only if the current one has timed out, has passed midnight or does not
    // exist. Called right after `stopSession`, it finds the timeout reached.
    if (statEnable()) sessionCheck(true, std::nullopt, isRealTime);
}

void ZQOZTA::stopSession() {
    std::lock_guard lock(module().mutex);
    // Nothing is sent. With the activity time at 0, a following check that tests the timeout opens
    // a new session.
    if (module().started) module().lastActivity = 0;
}

void ZQOZTA::commitCachedStats(int32_t count) {
    if (statEnable() && started()) ZQOZTAStore::getInstance()->sendCachedEvents(count);
}

std::string ZQOZTA::getZtaUDID() { return ZQOZTAStore::getInstance()->storedUserId(); }

std::shared_ptr<platform::DispatchQueue> ZQOZTA::getTaskQueue() {
    std::lock_guard lock(module().mutex);
    return module().queue;
}

bool ZQOZTA::debugEnable() { return ZQOZTAConfig::getInstance()->debugEnable(); }

// ------------------------------------------------------------------------- submission

void ZQOZTA::submit(std::shared_ptr<ZQOZTAEvent> event) {
    auto& m = module();
    std::vector<std::shared_ptr<ZQOZTAEvent>> earlier;
    {
        std::lock_guard lock(m.mutex);
        if (!m.started) {
            if (event && m.pending.size() < kMaxPending) m.pending.push_back(std::move(event));
            return;
        }
        // Taking the whole list under the lock keeps two threads from queueing the same event
        // twice.
        earlier.swap(m.pending);
    }
    // Held events go first, which preserves the order of submission. They count against the
    // session limit now, not when they were made.
    for (auto& e : earlier) queueEvent(e);
    queueEvent(event);
}

// ------------------------------------------------------------------------- page views

void ZQOZTA::trackPageViewBegin(const Text& page, const Text& appkey) {
    if (!trackingAllowed() || !present(page)) return;
    {
        std::lock_guard lock(module().mutex);
        // Remembered for the lifecycle handlers, which end and begin this page around an inactive
        // spell. The direct variant leaves it alone.
        module().currentPage = page;
    }
    trackDirectPageViewBegin(page, appkey);
}

void ZQOZTA::trackPageViewEnd(const Text& page, const Text& appkey, bool isRealTime) {
    if (!trackingAllowed() || !present(page)) return;
    trackDirectPageViewEnd(page, appkey, isRealTime);
    std::lock_guard lock(module().mutex);
    module().currentPage.reset();
}

void ZQOZTA::trackDirectPageViewBegin(const Text& page, const Text& appkey) {
    if (!statEnable() || !present(page)) return;
    additionStep(false, appkey, false);
    // A page already being timed keeps its first start, and the session is not touched.
    if (!beginTiming(module().pageTiming, *page)) return;
    sessionCheck(true, appkey, false);
}

void ZQOZTA::trackDirectPageViewEnd(const Text& page, const Text& appkey, bool isRealTime) {
    if (!statEnable() || !present(page)) return;
    auto& m = module();
    std::shared_ptr<ZQOZTAPageView> event;
    {
        std::lock_guard lock(m.mutex);
        // Tested before the start below, so an end without a begin does not create the module.
        if (!m.pageTiming.count(*page)) return;
    }
    // Reading the last page reaches for the module: an end before the start creates it.
    ensureStarted();
    {
        std::lock_guard lock(m.mutex);
        // The lock was free during the start and another thread may have ended this page. The
        // second test guarantees that `endTiming` below has a value to dereference.
        if (!m.pageTiming.count(*page)) return;
        event = std::make_shared<ZQOZTAPageView>();
        event->page = page;
        event->refer = m.lastPage;
        event->sid = sessionCheck(false, appkey, isRealTime);
        event->duration = *endTiming(m.pageTiming, *page);
        event->appkey = appkey;
        event->isRealTime = isRealTime;
        m.lastPage = page;
    }
    submit(event);
}

// ------------------------------------------------------------------------- errors

void ZQOZTA::trackError(const Text& error, const Text& appkey, bool isRealTime) {
    if (!trackingAllowed() || !present(error)) return;
    auto event = std::make_shared<ZQOZTAErrorEvent>();
    event->error = error;
    // 0 marks an error reported as text, 1 an exception with its call stack.
    event->attr = 0;
    event->sid = sessionCheck(false, appkey, isRealTime);
    event->appkey = appkey;
    event->isRealTime = isRealTime;
    submit(event);
}

void ZQOZTA::trackException(const std::string& description, const std::vector<std::string>& callStackSymbols,
                            const Text& appkey, bool isRealTime) {
    if (!trackingAllowed()) return;
    Value::Array symbols(callStackSymbols.begin(), callStackSymbols.end());
    auto event = std::make_shared<ZQOZTAErrorEvent>();
    event->error = description + "\n" + Value(std::move(symbols)).description();
    event->attr = 1;
    event->sid = drawId();
    event->appkey = appkey;
    event->isRealTime = isRealTime;
    submit(event);
}

// ------------------------------------------------------------------------- custom events

void ZQOZTA::trackCustomEvent(const Text& eventId, const Args& args, const Text& appkey, bool isRealTime) {
    if (!trackingAllowed() || !eventId) return;
    additionStep(false, std::nullopt, false);
    const uint32_t sid = sessionCheck(false, appkey, isRealTime);
    customEvent(eventId, appkey, isRealTime, 0, sid, [&](ZQOZTACustomEvent& e) { e.args = args; });
}

void ZQOZTA::trackCustomKeyValueEvent(const Text& eventId, const Props& props, const Text& appkey, bool isRealTime) {
    Observer observer;
    {
        std::lock_guard lock(module().mutex);
        observer = module().observer;
    }
    // Called on a copy outside the lock, so an observer may call back into this class. It runs
    // before the tracking tests and so hears events even while statistics are off.
    if (observer && eventId) observer({*eventId, appkey, isRealTime});
    if (!trackingAllowed() || !present(eventId)) return;
    additionStep(false, std::nullopt, false);
    const uint32_t sid = sessionCheck(false, appkey, isRealTime);
    customEvent(eventId, appkey, isRealTime, 0, sid, [&](ZQOZTACustomEvent& e) { e.kvs = props; });
}

void ZQOZTA::trackCustomKeyValueEventDuration(uint32_t duration, const Text& eventId, const Props& props,
                                              const Text& appkey, bool isRealTime) {
    // A duration of 0 is refused, in line with measured durations, which are at least 1.
    if (!trackingAllowed() || !eventId || duration == 0 || eventId->empty()) return;
    const uint32_t sid = sessionCheck(false, appkey, isRealTime);
    customEvent(eventId, appkey, isRealTime, duration, sid, [&](ZQOZTACustomEvent& e) { e.kvs = props; });
}

void ZQOZTA::trackCustomEventBegin(const Text& eventId, const Args& args, const Text& appkey) {
    timedBegin(eventId, args, appkey);
}

// Id and arguments must repeat those of the begin call, since together they form the timing key.
void ZQOZTA::trackCustomEventEnd(const Text& eventId, const Args& args, const Text& appkey, bool isRealTime) {
    timedEnd(eventId, args, appkey, isRealTime);
}

void ZQOZTA::trackCustomKeyValueEventBegin(const Text& eventId, const Props& props, const Text& appkey) {
    timedBegin(eventId, props, appkey);
}

void ZQOZTA::trackCustomKeyValueEventEnd(const Text& eventId, const Props& props, const Text& appkey, bool isRealTime) {
    timedEnd(eventId, props, appkey, isRealTime);
}

// ------------------------------------------------------------------------- reports

void ZQOZTA::reportLumo(const Text& number, const Text& appkey, bool isRealTime) {
    if (!trackingAllowed()) return;
    // The number must be set before the addition step, which submits nothing while the settings
    // hold none.
    ZQOZTAConfig::getInstance()->setLumo(number);
    sessionCheck(false, appkey, isRealTime);
    additionStep(true, appkey, isRealTime);
}

void ZQOZTA::reportAccount(const Text& account, uint32_t type, const Text& ext, const Text& appkey, bool isRealTime) {
    if (!trackingAllowed()) return;
    auto config = ZQOZTAConfig::getInstance();
    config->setAccount(account);
    // Only the low byte is kept: 257 becomes 1.
    config->setAccountType(static_cast<int8_t>(type & 0xFF));
    config->setAccountExt(ext);
    sessionCheck(false, appkey, isRealTime);
    // A missing account is still written to the settings, but no event is made for it.
    if (!config->statEnable() || !config->account()) return;
    auto event = std::make_shared<ZQOZTAAccountEvent>();
    event->sid = currentSessionId();
    event->appkey = appkey;
    event->isRealTime = isRealTime;
    submit(event);
}

void ZQOZTA::reportAppMonitorStat(std::shared_ptr<ZQOZTAAppMonitorStat> stat, const Text& appkey, bool isRealTime) {
    if (!trackingAllowed() || !stat || !stat->interface) return;
    auto event = std::make_shared<ZQOZTAMonitorStatEvent>();
    event->stat = std::move(stat);
    event->sid = sessionCheck(false, appkey, isRealTime);
    event->appkey = appkey;
    event->isRealTime = isRealTime;
    submit(event);
}

void ZQOZTA::trackGameUser(const Text& uid, const Text& world, const Text& level, const Text& appkey,
                           bool isRealTime) {
    if (!trackingAllowed() || !uid) return;
    auto event = std::make_shared<ZQOZTAGameUserEvent>();
    event->sid = sessionCheck(false, appkey, isRealTime);
    event->uid = uid;
    event->world = world;
    event->level = level;
    event->appkey = appkey;
    event->isRealTime = isRealTime;
    submit(event);
}

// ------------------------------------------------------------------------- tests

void ZQOZTA::setObserverForTesting(Observer observer) {
    std::lock_guard lock(module().mutex);
    module().observer = std::move(observer);
}

Text ZQOZTA::startedAppkey() { return ZQOZTAConfig::getInstance()->appkey(); }

void ZQOZTA::drainForTesting() {
    // Strategy steps hand work to the store and the dispatcher, whose completions hand work back:
    // a few rounds let every chain that is not waiting for the network run out.
    for (int round = 0; round < 4; ++round) {
        if (auto queue = getTaskQueue()) queue->sync([] {});
        ZQOZTAStore::getInstance()->drain();
        ZQOZTADispatcher::getInstance()->drain();
        ZQOZTAStore::getInstance()->drain();
    }
}

void ZQOZTA::resetForTesting() {
    auto& m = module();
    std::shared_ptr<platform::DispatchQueue> queue;
    std::vector<std::shared_ptr<platform::NotificationObserver>> observers;
    {
        std::lock_guard lock(m.mutex);
        queue = m.queue;
        observers.swap(m.observers);
    }
    // The observers go first, so no notification adds work while the queue runs empty. The wait is
    // made without the lock, since a queued step needing it could otherwise never finish.
    for (auto& o : observers) platform::NotificationCenter::defaultCenter().removeObserver(o);
    if (queue) queue->sync([] {});
    // The singletons are reset only after the queue has run dry, because its steps use them.
    ZQOZTADispatcher::resetForTesting();
    ZQOZTADataConfigHolder::resetForTesting();
    ZQOZTAStore::resetForTesting();
    ZQOZTAHelper::resetForTesting();
    ZQOZTAConfig::resetForTesting();
    {
        std::lock_guard lock(m.mutex);
        m.started = false;
        m.queue.reset();
        m.pending.clear();
        m.pageTiming.clear();
        m.eventTiming.clear();
        // Zero in these fields is the state before a first launch: the next check opens a new
        // session.
        m.sessionId = m.lastActivity = m.sessionEventCount = 0;
        m.nextMidnight = 0;
        m.additionSent = false;
        m.currentPage.reset();
        m.lastPage.reset();
        m.observer = nullptr;
    }
}

}  // namespace chirra::zta
