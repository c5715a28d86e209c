/*
 * Turns touch gestures into text entries and sends them in batches as one user event.
 * FenwixTouchWindow gathers the points of a pan and passes gestures on to the shared handler,
 * which formats an entry, appends it to a list and then tries an upload. The list and the page key
 * are guarded by the handler's mutex, which is not recursive, so formatting, appending, counting
 * and sending take it one after another, not nested.
 */
#include "sdk/fenwix/FenwixHeatmap.h"

#include <cstdio>

#include "platform/core/NeverDestroyed.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixHeatmapHandler>> gHandlerHeld;
std::shared_ptr<FenwixHeatmapHandler>& gHandler = gHandlerHeld.value;

// The format must consume exactly two doubles. With "%.1f-%.1f" the point (12.34, 56.78) becomes
// "12.3-56.8".
std::string pointText(const char* format, HeatPoint p) {
    char text[96];
    std::snprintf(text, sizeof text, format, p.x, p.y);
    return text;
}
}  // namespace

std::shared_ptr<FenwixHeatmapHandler> FenwixHeatmapHandler::shareInstance() {
    std::lock_guard lock(gMutex);
    // The constructor runs while gMutex is held, so it must not ask for the shared handler itself.
    if (!gHandler) gHandler = std::make_shared<FenwixHeatmapHandler>();
    return gHandler;
}

void FenwixHeatmapHandler::resetShared() {
    std::lock_guard lock(gMutex);
    gHandler.reset();
}

FenwixHeatmapHandler::FenwixHeatmapHandler() {
    // Read once, at construction: a later strategy changes the batch size only for a handler made
    // after resetShared. Without a strategy, or with a count below 1, the default of 25 stays.
    if (auto s = FenwixEventModule::sharedInstance()->moduleStrategy(); s && s->detailInt("heatmapCount") >= 1)
        heatmapCount_ = s->detailInt("heatmapCount");
}

void FenwixHeatmapHandler::addTap(HeatPoint p) { shareInstance()->addTapEntry(p); }
void FenwixHeatmapHandler::addLongPress(HeatPoint p) { shareInstance()->addLongPressEntry(p); }

void FenwixHeatmapHandler::addPan(HeatPoint start, const std::vector<HeatPoint>& movePoints) {
    if (movePoints.size() < 6)
        shareInstance()->addSwipe(start, movePoints);
    else
        shareInstance()->addPanEntry(start, movePoints);
}

void FenwixHeatmapHandler::setPageKey(const std::string& key) {
    auto self = shareInstance();
    std::lock_guard lock(self->mutex_);
    self->pageKey_ = key;
}

std::vector<std::string> FenwixHeatmapHandler::entries() const {
    std::lock_guard lock(mutex_);
    return {list_.begin(), list_.end()};
}

// The inner block releases the mutex before checkAndUpload, which locks it again. At 1001 entries
// the oldest one is dropped.
void FenwixHeatmapHandler::append(std::string entry) {
    {
        std::lock_guard lock(mutex_);
        list_.push_back(std::move(entry));
        while (list_.size() > kMaxEntries) list_.pop_front();
    }
    checkAndUpload();
}

namespace {
// Page "home", kind 1, direction 1 and point (12.34, 56.78) give "home,1,1,12.3-56.8,1,". Callers
// hold the mutex because the page key comes in by reference.
std::string head(const std::string& page, int kind, int direction, HeatPoint p) {
    char text[64];
    std::snprintf(text, sizeof text, ",%d,%d,", kind, direction);
    return page + text + pointText("%.1f-%.1f", p) + ",1,";
}
}  // namespace

void FenwixHeatmapHandler::addTapEntry(HeatPoint p) {
    std::string entry;
    {
        std::lock_guard lock(mutex_);
        entry = head(pageKey_, 1, direction_, p);
    }
    append(std::move(entry));
}

void FenwixHeatmapHandler::addLongPressEntry(HeatPoint p) {
    std::string entry;
    {
        std::lock_guard lock(mutex_);
        entry = head(pageKey_, 2, direction_, p);
    }
    append(std::move(entry));
}

void FenwixHeatmapHandler::addSwipe(HeatPoint start, const std::vector<HeatPoint>& movePoints) {
    std::string entry;
    {
        std::lock_guard lock(mutex_);
        entry = head(pageKey_, 3, direction_, start);
    }
    for (const auto& p : movePoints) entry += pointText("%.1f-%.1f ", p);
    append(std::move(entry));
}

void FenwixHeatmapHandler::addPanEntry(HeatPoint start, const std::vector<HeatPoint>& movePoints) {
    std::string entry;
    {
        std::lock_guard lock(mutex_);
        entry = head(pageKey_, 4, direction_, start);
    }
    // Thins long pans: 25 points give step 2 and 13 points kept, 100 give step 10 and 10 kept. Up
    // to 19 points the step is 1 and all are kept.
    const size_t step = std::max<size_t>(movePoints.size() / 10, 1);
    for (size_t i = 0; i < movePoints.size(); i += step) entry += pointText("%.1f-%.1f ", movePoints[i]);
    append(std::move(entry));
}

void FenwixHeatmapHandler::checkAndUpload() {
    size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        count = list_.size();
    }
    if (count >= static_cast<size_t>(heatmapCount_)) heatMapUpload();
}

bool FenwixHeatmapHandler::isEnableHeatmap() {
    auto s = FenwixEventModule::sharedInstance()->moduleStrategy();
    if (!s || s->detailInt("heatmapOnOff") == 0) return false;
    if (s->isEventCanReport("crix_heatmap")) return true;
    fenwixWarn("WARN: CRIX_HEATMAP_EVENT is prevent from server");
    return false;
}

void FenwixHeatmapHandler::heatMapUpload() {
    // The check comes first, so entries stay in the list while the feature is off.
    if (isEnableHeatmap()) shareInstance()->upload();
}

void FenwixHeatmapHandler::upload() {
    std::string joined;
    {
        std::lock_guard lock(mutex_);
        // Applies even when the server's count is lower: with a count of 5, tries at five to nine
        // entries send nothing and the tenth can send.
        if (list_.size() < 10) return;
        for (const auto& e : list_) joined += (joined.empty() ? "" : ";") + e;
        // Cleared under the same lock as the join, so an entry added meanwhile falls into the next
        // batch and is not lost.
        list_.clear();
    }
    fenwixInfo("INFO: Heatmap: event record.");
    FenwixEventRecordHandler::getDefaultHandler()->recordUserEvent(
        "crix_heatmap", false, true, 0, 0, platform::Value(platform::Value::Dictionary{{"A81", platform::Value(joined)}}));
}

void FenwixHeatmapHandler::resetTouchData() {
    std::lock_guard lock(mutex_);
    list_.clear();
}

void FenwixTouchWindow::tapAction(HeatPoint p) { FenwixHeatmapHandler::addTap(p); }

void FenwixTouchWindow::longPressAction(State state, HeatPoint p) {
    // A held press goes on through further states; taking Began alone gives one entry per press.
    if (state == State::Began) FenwixHeatmapHandler::addLongPress(p);
}

// Changes and an end without a Began are ignored. Cancelled itself sends nothing and leaves the
// points for the next Began to clear.
void FenwixTouchWindow::panAction(State state, HeatPoint p) {
    switch (state) {
        case State::Began:
            point_ = p;
            list_.clear();
            panning_ = true;
            break;
        case State::Changed:
            if (panning_) list_.push_back(p);
            break;
        case State::Ended:
            if (!panning_) break;
            // The end point counts as a move point, so five changes plus the end make six and are
            // recorded as a pan.
            list_.push_back(p);
            FenwixHeatmapHandler::addPan(point_, list_);
            point_ = {};
            list_.clear();
            panning_ = false;
            break;
        case State::Cancelled:
            break;
    }
}

}  // namespace fenwix
