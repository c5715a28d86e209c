// The video output screens. Three lists (the video output menu, the resolution list and the picture
// tuning menu), the manual tuning screen with its four buttons, and the spare tuning cell. They
// show what the current box model holds (HDMI mode, 4K support, tuning mode) and change it through
// its requests; the box model announces every stored mode, possibly off the main thread, and the
// lists redraw on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/Views/Shared/TitleSubtitleTableViewCell.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TableView.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace quendle {

// A plain list of rows 50 points high without the table's own separators (each cell draws its
// own), on the screen colour; the base of the three lists.
class VideoSettingsListViewController : public platform::ui::ViewController,
                                    public platform::ui::TableViewDataSource,
                                    public platform::ui::TableViewDelegate {
public:
    ~VideoSettingsListViewController() override;
    std::shared_ptr<platform::ui::TableView> tableView() const { return tableView_; }
    void loadView() override;

protected:
    // A cell of the lists: clear background, white 16-point title, grey detail text, indented, its
    // own separator. `detail`: the menu's right-hand text (Value1 style).
    std::shared_ptr<platform::ui::TableViewCell> settingsCell(platform::ui::TableView& table, bool detail);
    // Observes `name` from any sender; the handler reloads the table on the main thread.
    void reloadOn(const char* name);
    void reloadOnMainThread();

private:
    std::shared_ptr<platform::ui::TableView> tableView_;
    std::vector<std::shared_ptr<platform::NotificationObserver>> observers_;
};

// "视频输出": resolution and picture tuning, each with the box's current value.
class VideoOutputSettingsViewController : public VideoSettingsListViewController {
public:
    ~VideoOutputSettingsViewController() override;
    void viewDidLoad() override;
    int64_t numberOfRowsInSection(platform::ui::TableView&, int64_t) override { return 2; }
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
};

// "分辨率": the HDMI modes (4K first when the box can output it); the box's mode carries the mark.
class ResolutionSettingsViewController : public VideoSettingsListViewController {
public:
    ~ResolutionSettingsViewController() override;
    void viewDidLoad() override;
    // HDMI modes shown, in order: 0, 1, 2, 3, with 4 inserted first once the box reports 4K.
    std::vector<int64_t>& resolutions();
    int64_t numberOfRowsInSection(platform::ui::TableView&, int64_t) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

private:
    std::optional<std::vector<int64_t>> resolutions_;
};

// "画面调整": automatic fitting (sent every time) or the manual screen.
class VideoOutputTuningViewController : public VideoSettingsListViewController {
public:
    ~VideoOutputTuningViewController() override;
    void viewDidLoad() override;
    int64_t numberOfRowsInSection(platform::ui::TableView&, int64_t) override { return 2; }
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
};

// "手动": zoom in and out along each axis, one request per touch. Button tags: 0 zoom in
// horizontally, 1 zoom out horizontally, 2 zoom in vertically, 3 zoom out vertically.
class VideoOutputManualTuningViewController : public platform::ui::ViewController {
public:
    ~VideoOutputManualTuningViewController() override;
    void loadView() override;
    void viewDidLoad() override;
    void tune(platform::ui::Control& sender);
    // The tuning type of a button tag (none for other tags).
    static std::optional<int64_t> tuningTypeForTag(int64_t tag);

    std::weak_ptr<platform::ui::View> horizontalContainerView, verticalContainerView;
    std::weak_ptr<platform::ui::Label> horizontalTitleLabel, verticalTitleLabel;
    std::weak_ptr<platform::ui::Button> horizontalReduceButton, horizontalIncreaseButton;
    std::weak_ptr<platform::ui::Button> verticalReduceButton, verticalIncreaseButton;
    std::weak_ptr<platform::ui::LayoutConstraint> horizontalLeadingLayoutConstraint,
        horizontalTrailingLayoutConstraint, verticalLeadingLayoutConstraint, verticalTrailingLayoutConstraint;
};

// A tuning row with a reduce (tag 0) and an increase (tag 1) button; no screen uses it.
class VideoOutputManualTuningCell : public TitleSubtitleTableViewCell {
public:
    explicit VideoOutputManualTuningCell(std::string reuseIdentifier = "Cell");
    void awakeFromNib() override;
    void action(platform::ui::Control& sender);

    std::weak_ptr<platform::ui::Button> reduceButton, increaseButton;
    std::function<void()> reduceHandler, increaseHandler;
};

}  // namespace quendle
