// ActivityViewController: the share sheet. Nothing is shared for real: the sheet records the items
// it was given and the moment it reaches the screen, and a test (the simulated user) picks an
// activity or cancels with `finish`, which runs the completion handler once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewControllerBase.h"

namespace platform::ui {

struct ShareSheetRecord {
    std::vector<Value> items;
    std::vector<std::string> excludedActivityTypes;
    bool presented = false;
    bool finished = false;
    std::optional<std::string> activityType;  // the pick; none when cancelled
    bool completed = false;
};

class ActivityViewController : public ViewControllerBase {
public:
    using CompletionHandler =
        std::function<void(const std::optional<std::string>& activityType, bool completed)>;

    // Items: texts, file URLs ("file:///..."), data; application activities by name.
    static std::shared_ptr<ActivityViewController> make(std::vector<Value> activityItems,
                                                        std::vector<std::string> applicationActivities = {});

    const std::vector<Value>& activityItems() const { return items_; }
    const std::vector<std::string>& applicationActivities() const { return activities_; }
    const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // The sheet's view: one label per item. Reaching a window marks the sheet presented.
    std::shared_ptr<View> rootView() override;
    bool isPresented() const;
    // The user's pick (an activity type, or none for cancel). Only the first call counts.
    void finish(std::optional<std::string> activityType, bool completed);

    static std::vector<ShareSheetRecord> history();
    static void resetRecords();

    ActivityViewController(std::vector<Value> items, std::vector<std::string> activities);  // use make()

private:
    friend class ShareSheetView;
    void markPresented();

    std::vector<Value> items_;
    std::vector<std::string> activities_, excluded_;
    CompletionHandler completion_;
    std::shared_ptr<View> view_;
    std::optional<size_t> record_;
    bool finished_ = false;
};

}  // namespace platform::ui
