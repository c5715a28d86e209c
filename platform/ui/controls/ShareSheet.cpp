/*
 * Shows the shared items as a column of labels and keeps a process-wide log of how each
 * presentation went. The view from rootView() reports its arrival in a window to markPresented(),
 * which appends a log entry. finish() later completes that entry and calls the handler; if the
 * view never reached a window, just the handler runs.
 */
#include "platform/ui/controls/ShareSheet.h"

#include "platform/ui/controls/Label.h"

namespace platform::ui {

namespace {
std::vector<ShareSheetRecord>& records() {
    static std::vector<ShareSheetRecord> r;
    return r;
}
}  // namespace

// The sheet's view: tells its controller when it reaches a window.
class ShareSheetView : public View {
public:
    // Weak because the controller holds this view strongly; a strong pointer back would keep both
    // alive forever.
    explicit ShareSheetView(std::weak_ptr<ActivityViewController> owner) : owner_(std::move(owner)) {}
    void didMoveToWindow() override {
        if (window())
            if (auto o = owner_.lock()) o->markPresented();
    }

private:
    std::weak_ptr<ActivityViewController> owner_;
};

std::shared_ptr<ActivityViewController> ActivityViewController::make(
    std::vector<Value> activityItems, std::vector<std::string> applicationActivities) {
    return std::make_shared<ActivityViewController>(std::move(activityItems),
                                                    std::move(applicationActivities));
}

ActivityViewController::ActivityViewController(std::vector<Value> items, std::vector<std::string> activities)
    : items_(std::move(items)), activities_(std::move(activities)) {}

std::shared_ptr<View> ActivityViewController::rootView() {
    if (view_) return view_;
    // shared_from_this() needs a shared_ptr owner, so this cannot move into the constructor.
    auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    view_ = View::create<ShareSheetView>(self);
    view_->setAccessibilityIdentifier("shareSheet");
    double y = 0;
    for (auto& item : items_) {
        std::string text = item.isString() ? item.stringOr() : item.isData() ? "<data>" : "<item>";
        auto label = Label::make({15, y, 345, 44}, text);
        view_->addSubview(label);
        // Rows stack without gaps: three items sit at y = 0, 44 and 88.
        y += 44;
    }
    return view_;
}

void ActivityViewController::markPresented() {
    if (record_) return;
    // An index stays valid when push_back reallocates the vector; a pointer would not.
    record_ = records().size();
    records().push_back({items_, excluded_, true, false, std::nullopt, false});
}

bool ActivityViewController::isPresented() const { return record_.has_value() && !finished_; }

void ActivityViewController::finish(std::optional<std::string> activityType, bool completed) {
    if (finished_) return;
    // Set before the handler runs, so a nested finish() returns at once.
    finished_ = true;
    if (record_) {
        auto& r = records()[*record_];
        r.finished = true;
        r.activityType = activityType;
        r.completed = completed;
    }
    if (auto handler = std::move(completion_)) handler(activityType, completed);
}

std::vector<ShareSheetRecord> ActivityViewController::history() { return records(); }
void ActivityViewController::resetRecords() { records().clear(); }

}  // namespace platform::ui
