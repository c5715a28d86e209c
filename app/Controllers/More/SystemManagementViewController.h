// System management ("系统管理") and about the box ("关于" + product name).
//
// System management: one-key clean-up (request 2, no confirmation; the progress HUD tells the
// outcome), sleep (request 3), the box's system upgrade screen, about the box, and the
// application's version. About the box: the box model's eight device-information texts as they
// stand, and the factory reset (request 1, the link cleared, the first-run flag reset, a new
// connecting screen), which goes on locally even without a control channel.
//
// Both screens are a static row table (plain data) rendered by a thin table layer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/TableView.h"

namespace quendle {

class Quendle;

struct SettingsRow {
    std::string title;
    std::optional<std::string> detail;
    bool tappable = true;  // selection highlight (and, unless `disclosure` says otherwise, the indicator)
    std::optional<bool> disclosure = std::nullopt;
};
using SettingsSections = std::vector<std::vector<SettingsRow>>;

SettingsSections systemManagementRows();
SettingsSections aboutQuendleRows(const std::shared_ptr<Quendle>& box);
// A settings reply's outcome, by the box's reply rule (`successful`): "ret" the number 0 or a text
// of digits only that reads 0. A missing "ret", any other text ("E42", "0junk") and a reply that is
// not JSON at all are failures, never a success.
bool settingsReplySucceeded(const std::optional<platform::Value>& reply);
inline bool cleanUpSucceeded(const std::optional<platform::Value>& reply) { return settingsReplySucceeded(reply); }

// The table layer of the settings lists: sections of cells from a row table (grouped value-1 cells
// unless a screen says otherwise).
class SettingsTableViewController : public platform::ui::ViewController,
                                    public platform::ui::TableViewDataSource,
                                    public platform::ui::TableViewDelegate {
public:
    const std::shared_ptr<platform::ui::TableView>& tableView();
    void viewDidLoad() override;
    int64_t numberOfSectionsInTableView(platform::ui::TableView& table) override;
    int64_t numberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
        platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    std::optional<double> heightForHeaderInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::View> viewForHeaderInSection(platform::ui::TableView& table,
                                                               int64_t section) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

protected:
    virtual SettingsSections rows() = 0;
    virtual void selectRow(platform::ui::IndexPath indexPath) = 0;
    virtual double detailFontSize() const = 0;
    virtual platform::graphics::Color detailColor() const = 0;
    virtual platform::ui::TableViewStyle tableStyle() const { return platform::ui::TableViewStyle::Grouped; }
    virtual platform::ui::TableViewCellStyle cellStyle() const { return platform::ui::TableViewCellStyle::Value1; }
    virtual platform::graphics::Color screenColor() const;

private:
    std::shared_ptr<platform::ui::TableView> tableView_;
};

class SystemManagementViewController : public SettingsTableViewController {
public:
    static constexpr const char* kSceneIdentifier = "SystemManagementViewController";
    ~SystemManagementViewController() override;
    void viewDidLoad() override;
    void cleanUp();
    void sleep();

protected:
    SettingsSections rows() override { return systemManagementRows(); }
    void selectRow(platform::ui::IndexPath indexPath) override;
    double detailFontSize() const override { return 12; }
    platform::graphics::Color detailColor() const override;
};

class AboutQuendleViewController : public SettingsTableViewController {
public:
    static constexpr const char* kSceneIdentifier = "AboutQuendleViewController";
    ~AboutQuendleViewController() override;
    void viewDidLoad() override;
    void quendleDeviceInfoDidUpdate(const platform::Notification& notification);
    // The factory-reset sheet's "确定".
    void resetToFactory();

protected:
    SettingsSections rows() override;
    void selectRow(platform::ui::IndexPath indexPath) override;
    double detailFontSize() const override { return 16; }
    platform::graphics::Color detailColor() const override;
};

void registerSystemManagementScenes();

}  // namespace quendle
