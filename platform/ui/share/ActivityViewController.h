// ActivityViewController: the platform's share sheet, as a phone shows it. Presented over the
// current screen (which stays behind a dimmed background), it lists its items legibly in a panel at
// the bottom, offers the destinations that suit them and "取消" below:
//
//   "存储到文件夹"  when every item is a file URL: asks for a folder's path and copies the files
//                   there (all or nothing; a folder that cannot be written gives an alert with the
//                   reason and the sheet stays);
//   "拷贝"          for a single text: puts it on the general pasteboard;
//   the application's own activities, by name.
//
// Finishing a destination, "取消" or a touch on the dimmed background dismisses the sheet and then
// runs the completion handler once, with the activity type (none when cancelled) and whether it
// was done. The sheet records what it showed and how it ended (for tests).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/AlertView.h"

namespace platform::ui {

// The destinations' activity types.
inline constexpr const char* kActivityTypeSaveToFolder = "platform.activity.saveToFolder";
inline constexpr const char* kActivityTypeCopyToPasteboard = "platform.activity.copyToPasteboard";

struct ShareSheetRecord {
    std::vector<Value> items;
    std::vector<std::string> excludedActivityTypes;
    std::vector<std::string> destinations;  // the activity types offered, in order
    bool presented = false;
    bool finished = false;
    std::optional<std::string> activityType;  // the pick; none when cancelled
    bool completed = false;
    std::vector<std::string> savedFiles;  // what "存储到文件夹" wrote
};

class ActivityViewController : public ViewController {
public:
    using CompletionHandler =
        std::function<void(const std::optional<std::string>& activityType, bool completed)>;

    // Items: texts, file URLs ("file:///..."), data; application activities by name.
    static std::shared_ptr<ActivityViewController> make(std::vector<Value> activityItems,
                                                        std::vector<std::string> applicationActivities = {});
    ~ActivityViewController() override;

    const std::vector<Value>& activityItems() const { return items_; }
    const std::vector<std::string>& applicationActivities() const { return activities_; }
    const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }
    // Runs each time the sheet is about to read its items' files: when it lists them (their sizes)
    // and before a destination copies them. An application whose files are still being written
    // (logs) brings them up to date here, so the list and every copy show what they hold then.
    void setItemsWillBeReadHandler(std::function<void()> handler) { itemsWillBeRead_ = std::move(handler); }

    // The activity types the sheet offers for its items, in the order shown.
    std::vector<std::string> destinations() const;
    bool isPresented() const;

    // The user's pick (an activity type, or none for cancel): dismisses the sheet, then runs the
    // completion handler. Only the first call counts.
    void finish(std::optional<std::string> activityType, bool completed);
    // "存储到文件夹" with the folder the user named: copies, then finishes; on failure shows the
    // reason in an alert and stays. Returns whether the files were saved.
    bool saveToFolder(const std::string& folder);
    // "拷贝": the single text onto the general pasteboard, then finishes.
    bool copyToPasteboard();

    void loadView() override;
    void viewDidAppear(bool animated) override;

    static std::vector<ShareSheetRecord> history();
    static void resetRecords();

    ActivityViewController(std::vector<Value> items, std::vector<std::string> activities);  // use make()

private:
    class AlertHandler;
    std::shared_ptr<AlertViewDelegate> alertHandler();
    void pick(const std::string& activityType);
    void askForFolder();
    void showFailure(const std::string& title, const std::string& reason);
    ShareSheetRecord* record();

    std::vector<Value> items_;
    std::vector<std::string> activities_, excluded_;
    CompletionHandler completion_;
    std::function<void()> itemsWillBeRead_;
    std::optional<size_t> record_;
    bool finished_ = false;
    std::shared_ptr<AlertHandler> alertHandler_;
    std::shared_ptr<AlertView> alert_;
};

}  // namespace platform::ui
