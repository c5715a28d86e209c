/*
 * Two settings lists, system management and about the box, are drawn by one shared table layer
 * from plain row data. The row functions build that data afresh on each call, and the table asks
 * for it through `rows()` for every count and cell, so a `reloadData` is enough to show changed
 * texts. A tap comes back through `selectRow`, which goes by section and row number alone, so the
 * order of the row data and the branches there must change together.
 */
#include "app/Controllers/More/SystemManagementViewController.h"

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Libraries/Extensions/NSDictionary+Quendle.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/hud/ProgressHUD.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

namespace {
// The key names a value in persistent storage: with another spelling, code that reads the old key
// would not notice a factory reset.
constexpr const char* kPreferencesIsOOBEDone = "PreferencesIsOOBEDone";
}

// Positions are the contract with `SystemManagementViewController::selectRow`: {0,0} cleans up,
// {0,1} sleeps, {1,0} opens the upgrade screen and {1,1} about the box. The version row {1,2} is
// not tappable and has no branch there.
SettingsSections systemManagementRows() {
    const std::string product = Quendle::productName();
    return {{{mainBundleText("一键清理"), mainBundleText("游戏、安装包等缓存文件一键清理"), true},
             {mainBundleText("系统休眠"), mainBundleText("点击后，") + product + mainBundleText("进入休眠"),
              true}},
            {{mainBundleText("升级") + product + mainBundleText("系统"), std::nullopt, true},
             {mainBundleText("关于") + product, std::nullopt, true},
             {mainBundleText("关于") + "app", product + " " + bundleVersion(), false}}};
}

// A null box is allowed: the eight titles still appear, with empty details. The reset row sits
// alone in section 1, which is the position `AboutQuendleViewController::selectRow` tests for.
SettingsSections aboutQuendleRows(const std::shared_ptr<Quendle>& box) {
    // Taking a pointer to the getter keeps the null test in one place for all eight fields.
    auto text = [&](std::optional<std::string> (Quendle::*field)() const) {
        return box ? (box.get()->*field)() : std::nullopt;
    };
    std::vector<SettingsRow> info = {
        {mainBundleText("品牌"), text(&Quendle::brand), false},
        {mainBundleText("制造商"), text(&Quendle::manufacturer), false},
        {mainBundleText("型号"), text(&Quendle::model), false},
        {mainBundleText("总空间"), text(&Quendle::systemMemory), false},
        {mainBundleText("可用空间"), text(&Quendle::availableMemory), false},
        {mainBundleText("安卓版本"), text(&Quendle::androidVersion), false},
        {mainBundleText("系统版本"), text(&Quendle::systemVersion), false},
        {mainBundleText("序列号"), text(&Quendle::serialNumber), false},
    };
    return {info, {{mainBundleText("恢复出厂设置"), std::nullopt, true}}};
}

// The tests run left to right: an absent reply must be ruled out before it is dereferenced, and a
// reply that is not a dictionary fails without reaching `successful`.
bool settingsReplySucceeded(const std::optional<platform::Value>& reply) {
    return reply && reply->isDictionary() && successful(*reply);
}

// ---------------------------------------------------------------- the table layer

const std::shared_ptr<TableView>& SettingsTableViewController::tableView() {
    // The table is made on first use, so a reload that comes before `viewDidLoad` still finds one,
    // though its data source and delegate are set only there. The style is read at this moment; a
    // later change of `tableStyle()` has no effect.
    if (!tableView_) {
        const bool grouped = tableStyle() == TableViewStyle::Grouped;
        tableView_ = TableView::make(Screen::mainScreen()->bounds(), tableStyle());
        tableView_->setBackgroundColor(Color::clear());
        tableView_->setSeparatorStyle(TableViewCellSeparatorStyle::None);
        tableView_->setRowHeight(50);
        // In a grouped table the header is the 20-point gap between sections.
        // `heightForHeaderInSection` and `viewForHeaderInSection` both read the height back from
        // the table, so this is the one place to change it.
        tableView_->setSectionHeaderHeight(grouped ? 20 : 0);
        tableView_->setSectionFooterHeight(0);
    }
    return tableView_;
}

void SettingsTableViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(screenColor());
    auto table = tableView();
    table->setFrame(view()->bounds());
    table->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    // `shared_from_this` needs the controller to be owned by a shared pointer already, so this
    // wiring cannot move into a constructor.
    auto me = std::static_pointer_cast<SettingsTableViewController>(shared_from_this());
    table->setDataSource(me);
    table->setDelegate(me);
    view()->addSubview(table);
}

Color SettingsTableViewController::screenColor() const { return viewControllerBackgroundColorBlack(); }

int64_t SettingsTableViewController::numberOfSectionsInTableView(TableView&) {
    return static_cast<int64_t>(rows().size());
}

int64_t SettingsTableViewController::numberOfRowsInSection(TableView&, int64_t section) {
    // One copy serves both the range test and the lookup, as two calls of `rows()` build two
    // separate tables. A section out of range has 0 rows.
    const auto sections = rows();
    return section >= 0 && section < static_cast<int64_t>(sections.size())
               ? static_cast<int64_t>(sections[static_cast<size_t>(section)].size())
               : 0;
}

std::shared_ptr<TableViewCell> SettingsTableViewController::cellForRowAtIndexPath(TableView& table,
                                                                                  IndexPath indexPath) {
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    // Only what is the same for every row is set on a new cell. Whatever depends on the row is set
    // below on each call, because a reused cell still carries the state of the row it showed
    // before.
    if (!cell) {
        cell = TableViewCell::make(cellStyle(), "Cell");
        cell->setBackgroundColor(viewControllerBackgroundColor());
        cell->textLabel()->setTextColor(Color::white(1.0));
        cell->textLabel()->setFont(Font::systemFont(16));
        // Some cell styles have no detail label, so a subclass that overrides `cellStyle()` relies
        // on this test and on the one below.
        if (auto detail = cell->detailTextLabel()) {
            detail->setTextColor(detailColor());
            detail->setFont(Font::systemFont(detailFontSize()));
        }
        makesDefaultIndentation(*cell);
        makesDefaultIndentedSeparator(*cell->contentView());
    }
    const auto sections = rows();
    // An index past the end of the data keeps this blank row: no title, no highlight and no
    // indicator.
    SettingsRow row{"", std::nullopt, false};
    if (indexPath.section < static_cast<int64_t>(sections.size()) && indexPath.row >= 0 &&
        indexPath.row < static_cast<int64_t>(sections[static_cast<size_t>(indexPath.section)].size()))
        row = sections[static_cast<size_t>(indexPath.section)][static_cast<size_t>(indexPath.row)];
    // An unset `disclosure` follows `tappable`. A row with `tappable` true and `disclosure` false
    // is highlighted on a tap but shows no indicator.
    cell->setAccessoryType(row.disclosure.value_or(row.tappable) ? TableViewCellAccessoryType::DisclosureIndicator
                                                                 : TableViewCellAccessoryType::None);
    cell->setSelectionStyle(row.tappable ? TableViewCellSelectionStyle::Default
                                         : TableViewCellSelectionStyle::None);
    cell->textLabel()->setText(row.title);
    // A missing detail is written as empty text; skipping it would leave the previous row's detail
    // in a reused cell.
    if (auto detail = cell->detailTextLabel()) detail->setText(row.detail.value_or(""));
    return cell;
}

std::optional<double> SettingsTableViewController::heightForHeaderInSection(TableView& table, int64_t) {
    return table.sectionHeaderHeight();
}

std::shared_ptr<View> SettingsTableViewController::viewForHeaderInSection(TableView& table, int64_t) {
    auto header = View::make(Rect{0, 0, table.bounds().size.width, table.sectionHeaderHeight()});
    header->setBackgroundColor(Color::clear());
    return header;
}

// The subclass acts first, then the highlight fades out. Without the second step the row would
// still be highlighted when the user returns from a pushed screen.
void SettingsTableViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    selectRow(indexPath);
    table.deselectRowAtIndexPath(indexPath, true);
}

// ---------------------------------------------------------------- system management

SystemManagementViewController::~SystemManagementViewController() { QLogInfo(""); }

Color SystemManagementViewController::detailColor() const { return colorWithHex(0xA4A4A4); }

void SystemManagementViewController::viewDidLoad() {
    SettingsTableViewController::viewDidLoad();
    setTitle(mainBundleText("系统管理"));
}

// Without a control channel nothing is sent and no HUD appears. The reply handler captures nothing
// of this screen, and a missing reply counts as a failed clean-up.
void SystemManagementViewController::cleanUp() {
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    if (!channel) return;
    writeMessageForTarget(channel, shared_from_this(), 2, [](const std::optional<platform::Value>& reply) {
        if (cleanUpSucceeded(reply)) {
            ProgressHUD::showSuccessWithStatus(mainBundleText("清理成功"));
        } else {
            ProgressHUD::showErrorWithStatus(mainBundleText("清理失败"));
        }
    });
}

// The empty handler means that the outcome of the request is not shown; without a channel the tap
// does nothing.
void SystemManagementViewController::sleep() {
    if (const auto channel = ApplicationManager::sharedManager()->defaultTCPManager())
        writeMessageForTarget(channel, shared_from_this(), 3, {});
}

// Actions that stay on this screen leave `scene` empty and end at the test below, as does a
// position without a branch, such as the version row. The other branches only name the scene to
// push.
void SystemManagementViewController::selectRow(IndexPath indexPath) {
    std::string scene;
    if (indexPath.section == 0 && indexPath.row == 0)
        cleanUp();
    else if (indexPath.section == 0 && indexPath.row == 1)
        sleep();
    else if (indexPath.section == 1 && indexPath.row == 0)
        scene = "UpgradeQuendleSystemViewController";
    else if (indexPath.section == 1 && indexPath.row == 1)
        scene = AboutQuendleViewController::kSceneIdentifier;
    if (scene.empty()) return;
    std::shared_ptr<ViewController> next;
    // The about screen is built directly and needs no storyboard, while the upgrade screen comes
    // from the "More" storyboard by its identifier.
    if (scene == AboutQuendleViewController::kSceneIdentifier) {
        next = std::make_shared<AboutQuendleViewController>();
    } else if (auto board = Storyboard::named(kMoreStoryboardName)) {
        next = board->instantiateViewControllerWithIdentifier(scene);
    }
    auto nav = navigationController();
    // Nothing is pushed when the scene could not be made or this screen is not inside a navigation
    // controller.
    if (next && nav) nav->pushViewController(next, true);
}

// ---------------------------------------------------------------- about the box

AboutQuendleViewController::~AboutQuendleViewController() {
    // This undoes the registration made in `viewDidLoad`. The raw `this` identifies the observer,
    // since `shared_from_this` no longer works in a destructor.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    QLogInfo("");
}

Color AboutQuendleViewController::detailColor() const { return detailTextColor(); }

// The current box is looked up on each call, so a reload also follows a change of box.
SettingsSections AboutQuendleViewController::rows() { return aboutQuendleRows(Quendle::currentQuendle()); }

void AboutQuendleViewController::viewDidLoad() {
    SettingsTableViewController::viewDidLoad();
    setTitle(mainBundleText("关于") + Quendle::productName());
    auto me = std::static_pointer_cast<AboutQuendleViewController>(shared_from_this());
    std::weak_ptr<AboutQuendleViewController> weak = me;
    // The table first shows the texts the box model already has and is reloaded when the fetch
    // ends, even with an error. The weak pointer lets the screen go away while the fetch is still
    // running.
    fetchDeviceInfoWithCompletion(Quendle::currentQuendle(), [weak](const std::optional<platform::Error>&) {
        if (auto s = weak.lock()) s->tableView()->reloadData();
    });
    platform::NotificationCenter::defaultCenter().addObserver(
        me, &AboutQuendleViewController::quendleDeviceInfoDidUpdate, QuendleDeviceInfoDidUpdateNotification,
        nullptr);
}

void AboutQuendleViewController::quendleDeviceInfoDidUpdate(const platform::Notification&) {
    std::weak_ptr<AboutQuendleViewController> weak =
        std::static_pointer_cast<AboutQuendleViewController>(shared_from_this());
    // The table may be touched on the main thread only, so the reload is moved there. The screen
    // may be gone by the time the block runs, hence the weak pointer.
    performBlockOnMainThread([weak] {
        if (auto s = weak.lock()) s->tableView()->reloadData();
    });
}

void AboutQuendleViewController::selectRow(IndexPath indexPath) {
    // Only the factory reset row reacts. The tap merely opens a sheet; nothing is reset until its
    // first action is chosen, and the cancel action has no handler.
    if (indexPath.section != 1 || indexPath.row != 0) return;
    std::weak_ptr<AboutQuendleViewController> weak =
        std::static_pointer_cast<AboutQuendleViewController>(shared_from_this());
    auto sheet = standardActionSheetStyledAlertController();
    addStandardActionSheetStyledActionWithTitle(*sheet, mainBundleText("确定"),
                                                [weak](const auto&, const auto&) {
                                                    if (auto s = weak.lock()) s->resetToFactory();
                                                });
    addStandardActionSheetStyledActionWithTitle(*sheet, "取消");
    sheet->presentOnViewController(
        shared_from_this() ? std::static_pointer_cast<ViewController>(shared_from_this()) : nullptr, true);
}

// The order matters: the reset request is issued before `clearup` clears the link, and the
// first-run flag is stored before the screen changes. No step looks at an outcome, so the local
// part runs in any case; without root operations only the move to the connecting screen is left
// out.
void AboutQuendleViewController::resetToFactory() {
    reset(Quendle::currentQuendle());
    LinkManager::shared()->clearup();
    auto defaults = platform::UserDefaults::standardUserDefaults();
    defaults->setBool(false, kPreferencesIsOOBEDone);
    defaults->synchronize();
    if (auto root = remoteControlRootOperations()) root->transitToInitialization();
}

// Each factory makes a new controller per call. This has to run before a scene is looked up by one
// of these identifiers.
void registerSystemManagementScenes() {
    MoreStoryboard::addScene(SystemManagementViewController::kSceneIdentifier,
                             SceneDefinition{[] {
                                                 return std::static_pointer_cast<ViewController>(
                                                     std::make_shared<SystemManagementViewController>());
                                             },
                                             nullptr,
                                             {}});
    MoreStoryboard::addScene(AboutQuendleViewController::kSceneIdentifier,
                             SceneDefinition{[] {
                                                 return std::static_pointer_cast<ViewController>(
                                                     std::make_shared<AboutQuendleViewController>());
                                             },
                                             nullptr,
                                             {}});
}

}  // namespace quendle
