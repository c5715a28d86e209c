// MoreViewController: the settings hub "设置", root of the "More" storyboard's
// navigation controller. It lists the rows of the current box's mode
// (MoreRows.h), pushes the chosen screen, gives every screen its container
// shows a home button that closes the whole stack, and ends the link with
// "断开连接" (no question asked; the root container shows the logged-out
// screen).
#pragma once

#include <memory>

#include "app/Views/Shared/TitleSubtitleTableViewCell.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/TableView.h"

namespace quendle {

// A hub row: title, subtitle at the right, the row's image.
class MoreCell : public TitleSubtitleTableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "Cell";
    static std::shared_ptr<MoreCell> make(std::string reuseIdentifier = kReuseIdentifier);
    std::shared_ptr<platform::ui::ImageView> indicatorImageView() const { return indicatorImageView_.lock(); }
    void awakeFromNib() override;
    void layoutSubviews() override;
    std::string className() const override { return "MoreCell"; }
    explicit MoreCell(std::string reuseIdentifier);

private:
    std::weak_ptr<platform::ui::ImageView> indicatorImageView_;
};

class MoreViewController : public platform::ui::ViewController,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate,
                           public platform::ui::NavigationControllerDelegate {
public:
    ~MoreViewController() override;

    std::shared_ptr<platform::ui::TableView> tableView() const { return tableView_.lock(); }
    std::shared_ptr<platform::ui::Button> disconnectionButton() const { return disconnectionButton_.lock(); }

    void loadView() override;
    void viewDidLoad() override;

    int64_t numberOfSectionsInTableView(platform::ui::TableView&) override { return 1; }
    int64_t numberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
        platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void willShowViewController(platform::ui::NavigationController& navigation,
                                const std::shared_ptr<platform::ui::ViewController>& controller,
                                bool animated) override;

    // Gives `controller` the home button as its right bar button item.
    void installHomeButton(platform::ui::ViewController& controller);
    void goHome();
    void disconnect();
    void quendleUsernameDidUpdate(const platform::Notification& notification);

private:
    std::shared_ptr<MoreViewController> self();
    std::weak_ptr<platform::ui::TableView> tableView_;
    std::weak_ptr<platform::ui::Button> disconnectionButton_;
};

}  // namespace quendle
