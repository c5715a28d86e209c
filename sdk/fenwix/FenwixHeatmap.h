// The heat map: taps, long presses, swipes and pans on the application's window become short texts
// with the current page key, sent in batches as the batched event "crix_heatmap" while the server
// switches the feature on. The list is capped (the oldest entries go first) so that it cannot grow
// without bound while the feature is off. There is no window system here: `FenwixTouchWindow` is a
// gesture-event stand-in that is handed the recognisers' events (points injected).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fenwix {

struct HeatPoint {
    double x = 0, y = 0;
};

class FenwixHeatmapHandler {
public:
    static constexpr size_t kMaxEntries = 1000;
    static std::shared_ptr<FenwixHeatmapHandler> shareInstance();
    static void resetShared();

    static void addTap(HeatPoint p);
    static void addLongPress(HeatPoint p);
    // Fewer than 6 move points: a swipe, else a pan.
    static void addPan(HeatPoint start, const std::vector<HeatPoint>& movePoints);
    static void heatMapUpload();
    static bool isEnableHeatmap();
    static void setPageKey(const std::string& key);

    FenwixHeatmapHandler();
    void addTapEntry(HeatPoint p);
    void addLongPressEntry(HeatPoint p);
    void addSwipe(HeatPoint start, const std::vector<HeatPoint>& movePoints);
    void addPanEntry(HeatPoint start, const std::vector<HeatPoint>& movePoints);
    void checkAndUpload();
    void upload();
    void resetTouchData();

    std::vector<std::string> entries() const;
    int heatmapCount() const { return heatmapCount_; }

private:
    void append(std::string entry);

    mutable std::mutex mutex_;
    std::string pageKey_;
    int direction_ = 1;
    int heatmapCount_ = 25;
    std::deque<std::string> list_;
};

// The touch window's gesture recognisers, fed with their events: a tap, a long press that has just
// begun, and a pan's begin, changes and end.
class FenwixTouchWindow {
public:
    enum class State { Began, Changed, Ended, Cancelled };
    void tapAction(HeatPoint p);
    void longPressAction(State state, HeatPoint p);
    void panAction(State state, HeatPoint p);

private:
    HeatPoint point_;
    std::vector<HeatPoint> list_;
    bool panning_ = false;
};

}  // namespace fenwix
