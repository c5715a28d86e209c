/*
 * Sends a heartbeat event that is marked as done for the day, and a periodic usage event with
 * optional CPU and memory figures. A heartbeat goes from report() through a network request to
 * finishWithResponse or failWithResponse, which arm the timer for the next attempt. The usage side
 * runs a 600-second timer that pauses in the background, and a 60-second sampler that fills two
 * lists until a report sends and empties them. Timer callbacks hold their owner weakly, so a timer
 * does not keep it alive. gMutex guards the globals; mutex_ guards an object's timers and lists.
 */
#include "sdk/fenwix/FenwixHeartBeat.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixHeatmap.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {
// Released before an object's mutex_ is taken in the methods below, so the two locks are not
// nested in opposite orders.
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixHearBeatUploader>> gUploaderHeld;
std::shared_ptr<FenwixHearBeatUploader>& gUploader = gUploaderHeld.value;
platform::NeverDestroyed<std::shared_ptr<FenwixAppUsageEventReporter>> gReporterHeld;
std::shared_ptr<FenwixAppUsageEventReporter>& gReporter = gReporterHeld.value;
std::function<double()> gCpuSampler, gMemorySampler;
// Atomic because inBackground() reads it without gMutex, although writers hold the lock.
std::atomic<bool> gInBackground{false};

// Serves both as the event name and as the key under which the day of the last accepted heartbeat
// is stored.
constexpr const char* kHeartbeatKey = "crix_heartbeat";
// Holds an array of two arrays, CPU samples first and memory samples second; cacheCpuData writes
// it and openCpuCollect reads it.
constexpr const char* kCpuCacheKey = "CACHE_CPU_DATA";

// Timers live on the main run loop, whatever thread arms them.
void onMain(std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); }
}  // namespace

// ---- heartbeat ----

std::shared_ptr<FenwixHearBeatUploader> FenwixHearBeatUploader::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gUploader) gUploader = std::make_shared<FenwixHearBeatUploader>();
    return gUploader;
}

void FenwixHearBeatUploader::resetShared() {
    std::shared_ptr<FenwixHearBeatUploader> old;
    {
        std::lock_guard lock(gMutex);
        // Only the pointer is taken under gMutex; the timers are stopped after its release, so a
        // concurrent sharedInstance() can already create a new object.
        old = std::move(gUploader);
    }
    if (old) old->stopHeartBeatTask();
}

// Replaces the timer in the given slot with a one-shot timer. `whatever` selects the entry point
// that skips the check of the stored day.
void FenwixHearBeatUploader::arm(std::shared_ptr<platform::Timer>& slot, double seconds, bool whatever) {
    std::weak_ptr<FenwixHearBeatUploader> weak = shared_from_this();
    // Points into this object, so the block may use it only after weak.lock() has succeeded and
    // while `self` is held.
    std::shared_ptr<platform::Timer>* target = &slot;
    onMain([weak, target, seconds, whatever] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        // Without this, a second arm before the first timer fired would leave both running and
        // cause two attempts.
        if (*target) (*target)->invalidate();
        *target = platform::Timer::scheduled(seconds, false, [weak, whatever](platform::Timer&) {
            if (auto uploader = weak.lock())
                whatever ? uploader->startReportHearBeatEventWhatever() : uploader->startReportHearBeatEvent();
        });
    });
}

void FenwixHearBeatUploader::nextTryHeartbeat() { arm(retryTimer_, 10.0, false); }
// Shares retryTimer_ with the checked retry, so whichever is armed last replaces the other.
void FenwixHearBeatUploader::nextTryHeartbeatWhatever() { arm(retryTimer_, 10.0, true); }

void FenwixHearBeatUploader::nextDayHeartBeat() {
    arm(nextDayTimer_, FenwixDeviceUtil::secondsToNextDayWithJitter(FenwixDeviceUtil::nowSeconds()), false);
}

void FenwixHearBeatUploader::stopHeartBeatTask() {
    std::lock_guard lock(mutex_);
    for (auto* timer : {&retryTimer_, &nextDayTimer_}) {
        if (*timer) (*timer)->invalidate();
        timer->reset();
    }
}

bool FenwixHearBeatUploader::startReportHearBeatEvent() { return report(true); }
bool FenwixHearBeatUploader::startReportHearBeatEventWhatever() { return report(false); }

// Returns false only when the stored day equals today's; true also covers a postponed attempt and
// one that could not be sent. Being offline arms a retry in 10 seconds, of the same kind as this
// call.
bool FenwixHearBeatUploader::report(bool checkDay) {
    if (checkDay) {
        auto stored = FenwixAnaModel::getDefualtFenwixAnaModel()->getKey(kHeartbeatKey);
        if (stored && stored->isString() && *stored->stringIf() == FenwixDeviceUtil::getDayTimeStr()) {
            fenwixWarn("WARN: today heartbeat reported , will not report again and uset next day report");
            // Keeps the daily cycle going: the timers are one-shot, so returning without this
            // would leave no later attempt scheduled.
            nextDayHeartBeat();
            return false;
        }
    }
    if (!FenwixNetworkUtil::networkAvaliable()) {
        fenwixWarn("WARN: FenwixHearBeatUploader failed for network not avaliable, will retry again");
        checkDay ? nextTryHeartbeat() : nextTryHeartbeatWhatever();
        return true;
    }
    auto event = FenwixEventRecordHandler::getDefaultHandler()->createEventObj(
        kHeartbeatKey, true, 0, 0, platform::Value(FenwixAppLaunchEventHandler::createAppLaunchEventParam(true)));
    if (event) uploadBeatEvent(event);
    return true;
}

void FenwixHearBeatUploader::uploadBeatEvent(const std::shared_ptr<FenwixEventRecord>& event) {
    auto package = std::make_shared<FenwixEventRecordPackage>();
    package->list.push_back(event);
    // Command 2 takes an event package as its body, here with the heartbeat as the single record.
    auto request = FenwixRequestPackage::initWithData(2, package);
    auto strategy = FenwixEventModule::sharedInstance()->moduleStrategy();
    if (!strategy || !strategy->uploadUrl || strategy->uploadUrl->empty()) {
        fenwixError("ERROR: error sync heartbeat envent for uplaodUrl nil");
        // No timer is armed on this path, so a missing upload address waits for the next outside
        // call instead of retrying every 10 seconds.
        return;
    }
    FenwixAnaNetRequest::initWithUrl(*strategy->uploadUrl, request, weak_from_this())->startAsync();
}

void FenwixHearBeatUploader::finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                                                std::shared_ptr<FenwixRequestPackage>) {
    // A refused heartbeat is not retried until the next trigger.
    if (!response || response->result != 0) return;
    // The day is stored only after the server answered with result 0, so an unanswered or refused
    // heartbeat does not suppress later attempts on the same day.
    FenwixAnaModel::getDefualtFenwixAnaModel()->setKey(kHeartbeatKey, platform::Value(FenwixDeviceUtil::getDayTimeStr()));
    nextDayHeartBeat();
    fenwixInfo("INFO: uplaod hear beat event succeed");
}

void FenwixHearBeatUploader::failWithResponse(std::optional<platform::Error> error,
                                              std::shared_ptr<FenwixRequestPackage>) {
    fenwixWarn("WARN: FenwixHearBeatUploader failed for %@ ,will retry again",
               error ? error->localizedDescription() : std::string("unkonwn"));
    // Uses the checked retry even after an unchecked attempt: if today's heartbeat was accepted
    // meanwhile, the retry only schedules the next day.
    nextTryHeartbeat();
}

// ---- usage ----

std::shared_ptr<FenwixAppUsageEventReporter> FenwixAppUsageEventReporter::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gReporter) gReporter = std::make_shared<FenwixAppUsageEventReporter>();
    return gReporter;
}

void FenwixAppUsageEventReporter::resetShared() {
    // Declared outside the lock scopes so that the object outlives the guard on its own mutex_.
    std::shared_ptr<FenwixAppUsageEventReporter> old;
    {
        std::lock_guard lock(gMutex);
        old = std::move(gReporter);
        gInBackground = false;
    }
    if (old) {
        std::lock_guard lock(old->mutex_);
        for (auto* timer : {&old->usageTimer_, &old->sampleTimer_})
            if (*timer) (*timer)->invalidate();
    }
}

// An empty function restores the built-in reading from FenwixDeviceUtil for that figure.
void FenwixAppUsageEventReporter::setSampler(std::function<double()> cpu, std::function<double()> memory) {
    std::lock_guard lock(gMutex);
    gCpuSampler = std::move(cpu);
    gMemorySampler = std::move(memory);
}

// The flag is stored even when no reporter exists yet; the timer change then runs later on the
// main queue.
void FenwixAppUsageEventReporter::setInBackground(bool background) {
    std::shared_ptr<FenwixAppUsageEventReporter> reporter;
    {
        std::lock_guard lock(gMutex);
        gInBackground = background;
        reporter = gReporter;
    }
    if (!reporter) return;
    std::weak_ptr<FenwixAppUsageEventReporter> weak = reporter;
    onMain([weak, background] {
        if (auto self = weak.lock()) background ? self->pauseUsageTimer() : self->resumeUsageTimer();
    });
}
bool FenwixAppUsageEventReporter::inBackground() { return gInBackground.load(); }

std::vector<double> FenwixAppUsageEventReporter::cpuList() const {
    // The cast is needed to lock mutex_ from a const method. The result is a copy, and a closed
    // collection looks the same as an empty one.
    auto* self = const_cast<FenwixAppUsageEventReporter*>(this);
    std::lock_guard lock(self->mutex_);
    return cpuList_.value_or(std::vector<double>{});
}

std::vector<double> FenwixAppUsageEventReporter::memoryList() const {
    auto* self = const_cast<FenwixAppUsageEventReporter*>(this);
    std::lock_guard lock(self->mutex_);
    return memoryList_.value_or(std::vector<double>{});
}

void FenwixAppUsageEventReporter::startAppUsageReportTask() {
    std::weak_ptr<FenwixAppUsageEventReporter> weak = shared_from_this();
    onMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        // A paused timer counts as started, so a repeated call neither restarts the 600 seconds
        // nor moves lastReport_.
        if (!self->usageTimer_ && !self->pausedDue_) {
            self->scheduleUsageTimer(600.0);
            self->lastReport_ = FenwixDeviceUtil::nowMillis();
        }
        if (FenwixEventModule::sharedInstance()->isCpuReport()) {
            self->isReportCpuMem_ = true;
            // Called with mutex_ held, and openCpuCollect locks it again, so mutex_ has to be
            // recursive; stopAppUsageTask depends on this too.
            self->openCpuCollect();
        }
    });
}

// Call with mutex_ held, since it assigns usageTimer_. The interval stays 600 seconds; only the
// first firing is moved.
void FenwixAppUsageEventReporter::scheduleUsageTimer(double firstInSeconds) {
    std::weak_ptr<FenwixAppUsageEventReporter> weak = shared_from_this();
    usageTimer_ = platform::Timer::scheduled(600.0, true, [weak](platform::Timer&) {
        if (auto reporter = weak.lock()) reporter->reportAppUsageEvent();
    });
    if (firstInSeconds != 600.0) usageTimer_->setFireDate(platform::Clock::dateAfter(firstInSeconds));
}

void FenwixAppUsageEventReporter::pauseUsageTimer() {
    std::lock_guard lock(mutex_);
    if (!usageTimer_) return;
    // Keeps the due moment on the uptime clock rather than the remaining seconds, so time spent in
    // the background counts towards the interval.
    pausedDue_ = usageTimer_->fireUptime();
    usageTimer_->invalidate();
    usageTimer_.reset();
}

// Continues the interrupted interval. With a due uptime of 1000, a return at 700 fires in 300
// seconds, while a return at 1200 gives -200 and is raised to 2. A report missed in the background
// also fires after 2 seconds.
void FenwixAppUsageEventReporter::resumeUsageTimer() {
    std::lock_guard lock(mutex_);
    const double due = pausedDue_ ? *pausedDue_ - platform::Clock::uptime() : 600.0;
    const double first = reportPending_ ? 2.0 : std::max(due, 2.0);
    // With neither a paused timer nor a missed report there is nothing to resume, so a task that
    // was never started stays off. The 600.0 fallback above therefore never becomes the delay.
    const bool wanted = pausedDue_ || reportPending_;
    pausedDue_.reset();
    reportPending_ = false;
    if (!wanted) return;
    // The timer still exists if it kept running in the background, for example when the task was
    // started there; moving its date avoids a second timer.
    if (usageTimer_)
        usageTimer_->setFireDate(platform::Clock::dateAfter(first));
    else
        scheduleUsageTimer(first);
}

void FenwixAppUsageEventReporter::stopAppUsageTask() {
    std::lock_guard lock(mutex_);
    if (usageTimer_) usageTimer_->invalidate();
    usageTimer_.reset();
    // Clearing this and reportPending_ matters: either one would make the next return to the
    // foreground start the timer again.
    pausedDue_.reset();
    reportPending_ = false;
    if (FenwixEventModule::sharedInstance()->isCpuReport()) closeCpuCollect();
}

void FenwixAppUsageEventReporter::openCpuCollect() {
    std::lock_guard lock(mutex_);
    // An open collection keeps its samples; the lists are created and the cache is read only on a
    // fresh start.
    if (sampleTimer_) return;
    std::weak_ptr<FenwixAppUsageEventReporter> weak = shared_from_this();
    sampleTimer_ = platform::Timer::scheduled(60.0, true, [weak](platform::Timer&) {
        if (auto reporter = weak.lock()) reporter->recordCpuMem();
    });
    cpuList_.emplace();
    memoryList_.emplace();
    auto cached = platform::UserDefaults::standardUserDefaults()->arrayForKey(kCpuCacheKey);
    if (!cached || cached->size() < 2) return;
    // Skips entries that are not numbers, and yields an empty list if the stored element is not an
    // array.
    auto numbers = [](const platform::Value& list) {
        std::vector<double> out;
        if (auto* a = list.arrayIf())
            for (const auto& v : *a)
                if (auto d = v.asDouble()) out.push_back(*d);
        return out;
    };
    cpuList_ = numbers((*cached)[0]);
    memoryList_ = numbers((*cached)[1]);
}

void FenwixAppUsageEventReporter::closeCpuCollect() {
    std::lock_guard lock(mutex_);
    if (sampleTimer_) sampleTimer_->invalidate();
    sampleTimer_.reset();
    // An absent list means collection is closed, which makes a late recordCpuMem drop its sample;
    // an empty list means open without samples.
    cpuList_.reset();
    memoryList_.reset();
}

// Copies the samplers under gMutex but calls them unlocked, because a sampler that called
// setSampler would otherwise deadlock on this non-recursive mutex.
void FenwixAppUsageEventReporter::recordCpuMem() {
    std::function<double()> cpu, memory;
    {
        std::lock_guard lock(gMutex);
        cpu = gCpuSampler;
        memory = gMemorySampler;
    }
    const double c = cpu ? cpu() : FenwixDeviceUtil::cpuUsage();
    const double m = memory ? memory() : FenwixDeviceUtil::memUsage();
    std::lock_guard lock(mutex_);
    if (!cpuList_ || !memoryList_) return;
    cpuList_->push_back(c);
    memoryList_->push_back(m);
}

bool FenwixAppUsageEventReporter::reportAppUsageEvent() {
    if (inBackground()) {
        // Reported once, soon after the return to the foreground.
        std::lock_guard lock(mutex_);
        reportPending_ = true;
        return false;
    }
    // Usage goes first, then the CPU figures if enabled, then the heat map; a call in the
    // background sends none of them and only leaves the pending mark.
    reportAppUsageEvent2();
    if (isReportCpuMem_) reportCpuEvent();
    FenwixHeatmapHandler::heatMapUpload();
    return true;
}

bool FenwixAppUsageEventReporter::reportAppUsageEvent2() {
    const int64_t now = FenwixDeviceUtil::nowMillis();
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    auto runtime = FenwixModel::getDefualtFenwixAnaModel();
    const int64_t last = model->lastRecordTime;
    // Time since the last record, or 0 if none was stored or the clock went backwards. With last
    // 1000000 and now 1600000 it is 600000, so an appUseTime of 30000 is reported as "630000".
    const int64_t delta = last >= 1 && now - last >= 1 ? now - last : 0;
    int64_t previous = 0;
    {
        std::lock_guard lock(mutex_);
        // Swaps in the new time in one locked step, so the end of this period (A44) becomes the
        // start of the next (A43).
        previous = std::exchange(lastReport_, now);
    }
    auto text = [](int64_t v) { return platform::Value(std::to_string(v)); };
    platform::Value::Dictionary params{{"A41", text(runtime->appUseTime + delta)},
                                       {"A42", text(runtime->appAvaTime + delta)},
                                       {"A43", text(previous)},
                                       {"A44", text(now)}};
    // Moves the starting point forward; otherwise the next delta would count the same span twice.
    model->lastRecordTime = now;
    FenwixEventRecordHandler::getDefaultHandler()->recordUserEventAndUpload("crix_useInfoEvent", false, true, 0, 0,
                                                                            platform::Value(std::move(params)));
    // Cleared only after the parameters were built from these counters, so the next event starts
    // from zero.
    runtime->appUseTime = 0;
    runtime->appAvaTime = 0;
    return true;
}

namespace {
// Maximum, average, minimum with the given number of decimals.
std::string spread(const std::vector<double>& v, int decimals) {
    // The vector must not be empty: the iterators are dereferenced and the size is a divisor, so
    // callers check first. With 10, 20, 60 and two decimals the result is "60.00,30.00,10.00".
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double average = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    char text[128];
    std::snprintf(text, sizeof text, "%.*f,%.*f,%.*f", decimals, *hi, decimals, average, decimals, *lo);
    return text;
}
}  // namespace

void FenwixAppUsageEventReporter::reportCpuEvent() {
    platform::Value::Dictionary params;
    {
        std::lock_guard lock(mutex_);
        // Without CPU samples no event is sent and nothing is cleared, even if memory samples
        // exist.
        if (!cpuList_ || cpuList_->empty()) return;
        params["A77"] = platform::Value(spread(*cpuList_, 2));
        if (memoryList_ && !memoryList_->empty()) params["A78"] = platform::Value(spread(*memoryList_, 0));
    }
    FenwixEventRecordHandler::getDefaultHandler()->recordUserEventAndUpload("crix_res_occ", false, true, 0, 0,
                                                                            platform::Value(std::move(params)));
    clearCpuData();
}

void FenwixAppUsageEventReporter::clearCpuData() {
    {
        std::lock_guard lock(mutex_);
        // Emptied rather than reset, so that sampling continues into the new lists.
        cpuList_.emplace();
        memoryList_.emplace();
    }
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Drops the cached copy as well; otherwise openCpuCollect could load samples that were already
    // reported and send them again.
    defaults->removeObjectForKey(kCpuCacheKey);
    defaults->synchronize();
}

void FenwixAppUsageEventReporter::cacheCpuData() {
    platform::Value::Array cpu, memory;
    {
        std::lock_guard lock(mutex_);
        // Leaves an earlier cached copy untouched when there is nothing to save.
        if (!cpuList_ || cpuList_->empty()) return;
        for (double v : *cpuList_) cpu.emplace_back(v);
        if (memoryList_)
            for (double v : *memoryList_) memory.emplace_back(v);
    }
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Both arrays are stored even if the memory one is empty, because openCpuCollect ignores a
    // cache with fewer than two elements.
    defaults->setObject(platform::Value(platform::Value::Array{platform::Value(cpu), platform::Value(memory)}),
                        kCpuCacheKey);
    defaults->synchronize();
}

}  // namespace fenwix
