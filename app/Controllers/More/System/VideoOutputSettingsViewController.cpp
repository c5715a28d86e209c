/*
 * Shows the current box's video output settings and sends changes to it. Three list controllers
 * share a base that builds the table, styles cells and redraws on named notifications; the menu
 * leads to the resolution list or the tuning menu, and that one to the manual screen. Rows read
 * Quendle::currentQuendle() when they are drawn, so no screen keeps its own copy of a mode. A
 * touch sends a request and leaves the mark alone; the mark moves on the redraw after the model's
 * announcement. The controllers call shared_from_this, so a shared_ptr must own them.
 */
#include "app/Controllers/More/System/VideoOutputSettingsViewController.h"

#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Font;

namespace {

// Used by the lists and by the manual screen, whose 44-point buttons sit 3 points from the top and
// so leave 3 below (3 + 44 + 3 = 50). Changing it puts those buttons off centre.
constexpr double kRowHeight = 50.0;

std::shared_ptr<ViewController> instantiateFromMore(const std::string& identifier) {
    // A storyboard that can't be found gives null, which push() takes as "go nowhere", so callers
    // hand the result on unchecked.
    auto storyboard = Storyboard::named(kMoreStoryboardName);
    return storyboard ? storyboard->instantiateViewControllerWithIdentifier(identifier) : nullptr;
}

// The reduce and increase buttons of the manual tuning screen and of the spare cell.
void styleTuningButton(const std::weak_ptr<Button>& weak, const char* kind) {
    // Takes the weak handle as the screens hold it; a button that is unset or already gone is
    // passed over. The kind goes into the image name: "Reduce" loads
    // VideoOutputTuningReduceNormal.png and VideoOutputTuningReduceHighlighted.png.
    auto button = weak.lock();
    if (!button) return;
    button->setBackgroundColor(Color::clear());
    button->setImage(imageNamed(std::string("VideoOutputTuning") + kind + "Normal.png"), ControlState::Normal);
    button->setImage(imageNamed(std::string("VideoOutputTuning") + kind + "Highlighted.png"), ControlState::Highlighted);
}

// Does nothing without a next screen or when the current one is not inside a navigation
// controller.
void push(ViewController& from, const std::shared_ptr<ViewController>& next) {
    if (!next) return;
    if (auto nav = from.navigationController()) nav->pushViewController(next, true);
}

}  // namespace

// ---------------------------------------------------------------- the lists' base

VideoSettingsListViewController::~VideoSettingsListViewController() {
    // The notification centre is process-wide, so each registration made by reloadOn is taken back
    // here; otherwise the handlers would stay registered after the screen is gone.
    for (auto& observer : observers_) platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

// Makes the table itself the screen's root view, with this controller as both data source and
// delegate. tableView_ stays null until this has run, which is why users of tableView() test it
// first.
void VideoSettingsListViewController::loadView() {
    auto table = TableView::make(Screen::mainScreen()->bounds(), TableViewStyle::Plain);
    table->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    auto self = std::dynamic_pointer_cast<VideoSettingsListViewController>(shared_from_this());
    table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    table->setRowHeight(kRowHeight);
    table->setBackgroundColor(viewControllerBackgroundColor());
    tableView_ = table;
    setView(table);
}

// Styling happens once, when a cell is made; a reused cell comes back exactly as its last row left
// it. Callers must therefore set whatever differs between rows (text, accessory, colour) on each
// call. The style is also fixed at creation under the one identifier "Cell", so a table must pass
// the same `detail` for all its rows: a reused cell ignores the argument.
std::shared_ptr<TableViewCell> VideoSettingsListViewController::settingsCell(TableView& table, bool detail) {
    if (auto reused = table.dequeueReusableCellWithIdentifier("Cell")) return reused;
    auto cell = TableViewCell::make(detail ? TableViewCellStyle::Value1 : TableViewCellStyle::Default, "Cell");
    cell->setBackgroundColor(Color::clear());
    cell->textLabel()->setFont(Font::systemFont(16));
    cell->textLabel()->setTextColor(Color::whiteColor());
    if (detail) {
        cell->detailTextLabel()->setFont(Font::systemFont(16));
        cell->detailTextLabel()->setTextColor(detailTextColor());
    }
    makesDefaultIndentation(*cell);
    makesDefaultIndentedSeparator(*cell);
    return cell;
}

void VideoSettingsListViewController::reloadOnMainThread() {
    // Held weakly so that a queued block doesn't keep the table alive; if the screen closes before
    // the block runs, the reload is dropped.
    std::weak_ptr<TableView> weak = tableView_;
    // The box model announces on the thread that stored the value.
    performBlockOnMainThread([weak] {
        if (auto table = weak.lock()) table->reloadData();
    });
}

// Each call adds one observer, so asking twice for the same name would reload twice per
// announcement. Subclasses call it from viewDidLoad, when the table exists.
void VideoSettingsListViewController::reloadOn(const char* name) {
    std::weak_ptr<VideoSettingsListViewController> weak =
        std::dynamic_pointer_cast<VideoSettingsListViewController>(shared_from_this());
    // The handler must not own the controller: the observer is removed in the destructor, and a
    // strong capture would keep that destructor from running.
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->reloadOnMainThread();
        }));
}

// ---------------------------------------------------------------- the video output menu

VideoOutputSettingsViewController::~VideoOutputSettingsViewController() { QLogInfo(""); }

// The observers are in place before the fetch, so an announcement set off by the answer finds
// them. No completion is passed: the rows change through those notifications.
void VideoOutputSettingsViewController::viewDidLoad() {
    setTitle(mainBundleText("视频输出"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    reloadOn(QuendleHDMIModeDidUpdateNotification);
    reloadOn(QuendleVideoOutputTuningModeDidUpdateNotification);
    fetchHDMIInfoWithCompletion(Quendle::currentQuendle());
}

// Row 0 is the resolution and row 1 the picture tuning, the same split as in
// didSelectRowAtIndexPath; the two must change together. With no current box, or a mode without a
// description, the detail text is set to empty, which also clears what a reused cell showed
// before.
std::shared_ptr<TableViewCell> VideoOutputSettingsViewController::cellForRowAtIndexPath(TableView& table,
                                                                                      IndexPath indexPath) {
    auto cell = settingsCell(table, true);
    auto box = Quendle::currentQuendle();
    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    if (indexPath.row == 0) {
        cell->textLabel()->setText(mainBundleText("分辨率"));
        cell->detailTextLabel()->setText(box ? box->HDMIModeDescription().value_or("") : "");
    } else {
        cell->textLabel()->setText(mainBundleText("画面调整"));
        cell->detailTextLabel()->setText(box ? box->videoOutputTuningModeDescription() : "");
    }
    return cell;
}

// The highlight is removed at once, so the row is not still selected when the user comes back from
// the pushed screen. The resolution list is made directly because it builds its own view; the
// tuning menu is looked up by identifier in the storyboard.
void VideoOutputSettingsViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row == 0) {
        push(*this, std::make_shared<ResolutionSettingsViewController>());
    } else {
        push(*this, instantiateFromMore("VideoOutputTuningViewController"));
    }
}

// ---------------------------------------------------------------- the resolution list

ResolutionSettingsViewController::~ResolutionSettingsViewController() { QLogInfo(""); }

// Filled on first use and returned by reference, because the fetch completion in viewDidLoad
// inserts into this very list. Row count, cells and touches all index it, so any change needs a
// table reload straight after.
std::vector<int64_t>& ResolutionSettingsViewController::resolutions() {
    if (!resolutions_) resolutions_ = std::vector<int64_t>{0, 1, 2, 3};
    return *resolutions_;
}

void ResolutionSettingsViewController::viewDidLoad() {
    setTitle(mainBundleText("分辨率"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    reloadOn(QuendleHDMIModeDidUpdateNotification);
    std::weak_ptr<ResolutionSettingsViewController> weak =
        std::static_pointer_cast<ResolutionSettingsViewController>(shared_from_this());
    auto box = Quendle::currentQuendle();
    // The completion asks the box the request was made for, not whichever box is current by then.
    // Both captures are weak, so an answer that arrives after the screen or the box is gone is
    // ignored.
    std::weak_ptr<Quendle> weakBox = box;
    fetchHDMIInfoWithCompletion(box, [weak, weakBox](const std::optional<platform::Error>&) {
        auto self = weak.lock();
        auto asked = weakBox.lock();
        // The error is not looked at; the model's 4K flag alone decides. Without 4K the list stays
        // at its four modes.
        if (!self || !asked || !asked->fourKDisplaySupported()) return;
        auto& list = self->resolutions();
        // The list goes from 0, 1, 2, 3 to 4, 0, 1, 2, 3, so each earlier mode moves down a row:
        // mode 0 from row 0 to row 1. The reload below brings the table from four rows to five in
        // step with it.
        list.insert(list.begin(), 4);
        if (auto table = self->tableView()) table->reloadData();
    });
}

int64_t ResolutionSettingsViewController::numberOfRowsInSection(TableView&, int64_t) {
    return static_cast<int64_t>(resolutions().size());
}

std::shared_ptr<TableViewCell> ResolutionSettingsViewController::cellForRowAtIndexPath(TableView& table,
                                                                                     IndexPath indexPath) {
    auto cell = settingsCell(table, false);
    // A row number is not a mode once 4 has been put first, so the mode is always looked up. at()
    // throws for a row outside the list instead of reading past it.
    const int64_t mode = resolutions().at(static_cast<size_t>(indexPath.row));
    auto box = Quendle::currentQuendle();
    cell->textLabel()->setText(Quendle::HDMIModeDescriptionFromHDMIMode(mode).value_or(""));
    // With the list 4, 0, 1, 2, 3 and a box in mode 2, row 3 is marked. Without a box the
    // comparison is with 0, so mode 0 carries the mark.
    const bool marked = mode == (box ? box->HDMIMode() : 0);
    cell->setAccessoryType(marked ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
    // Both colours are written out because a reused cell may have been the marked one before.
    cell->textLabel()->setTextColor(marked ? Color::rgba(0, 215 / 255.0, 1.0) : Color::whiteColor());
    return cell;
}

void ResolutionSettingsViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    const int64_t mode = resolutions().at(static_cast<size_t>(indexPath.row));
    auto box = Quendle::currentQuendle();
    // Touching the marked mode sends nothing, and neither does a touch without a box. The mark is
    // not moved here; it follows when the HDMI mode notification reloads the table.
    if (box && mode != box->HDMIMode()) changeHDMIModeToValue(box, mode);
}

// ---------------------------------------------------------------- the picture tuning menu

VideoOutputTuningViewController::~VideoOutputTuningViewController() { QLogInfo(""); }

void VideoOutputTuningViewController::viewDidLoad() {
    setTitle(mainBundleText("画面调整"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    fetchVideoOutputTuningInfoWithCompletion(Quendle::currentQuendle());
    reloadOn(QuendleVideoOutputTuningModeDidUpdateNotification);
}

std::shared_ptr<TableViewCell> VideoOutputTuningViewController::cellForRowAtIndexPath(TableView& table,
                                                                                    IndexPath indexPath) {
    auto cell = settingsCell(table, false);
    auto box = Quendle::currentQuendle();
    if (indexPath.row == 0) {
        cell->textLabel()->setText(mainBundleText("自动"));
        // Mode 0 is automatic, and a missing box counts as 0. Any other mode leaves this row
        // without a mark; the manual row keeps its arrow in either case, so it never shows which
        // manual type was used.
        const bool automatic = (box ? box->videoOutputTuningMode() : 0) == 0;
        cell->setAccessoryType(automatic ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
    } else {
        cell->textLabel()->setText(mainBundleText("手动"));
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    }
    return cell;
}

// Row 0 sends type 0, a value tuningTypeForTag never returns (it gives 1 to 4), so the manual
// buttons can't switch back to automatic.
void VideoOutputTuningViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row == 0) {
        tuneVideoOutputWithType(Quendle::currentQuendle(), 0);  // also when automatic is marked
    } else {
        push(*this, instantiateFromMore("VideoOutputManualTuningViewController"));
    }
}

// ---------------------------------------------------------------- the manual tuning screen

VideoOutputManualTuningViewController::~VideoOutputManualTuningViewController() { QLogInfo(""); }

// Tags and request types number the directions differently, so a tag must not be sent as it is:
// tag 0 means type 2, while type 0 would ask for automatic fitting. Only tag 3 happens to equal
// its type.
std::optional<int64_t> VideoOutputManualTuningViewController::tuningTypeForTag(int64_t tag) {
    switch (tag) {
    case 0: return 2;  // zoom in horizontally
    case 1: return 1;  // zoom out horizontally
    case 2: return 4;  // zoom in vertically
    case 3: return 3;  // zoom out vertically
    default: return std::nullopt;
    }
}

void VideoOutputManualTuningViewController::loadView() {
    // The scene's view: two rows of 50 points, each a title with a reduce and an increase button;
    // the increase button carries the zoom-in tag of its axis.
    const auto bounds = Screen::mainScreen()->bounds();
    auto root = View::make(bounds);
    auto self = std::static_pointer_cast<VideoOutputManualTuningViewController>(shared_from_this());
    // Builds one row and hands its views back through the weak references. Those don't own
    // anything, so the views live on through root and must be added to it before the lambda
    // returns.
    auto row = [&](double y, int64_t increaseTag, int64_t reduceTag, std::weak_ptr<View>& container,
                   std::weak_ptr<Label>& title, std::weak_ptr<Button>& reduce, std::weak_ptr<Button>& increase,
                   const char* id) {
        auto box = View::make({0, y, bounds.size.width, kRowHeight});
        box->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
        auto label = Label::make();
        label->setFrame({15, 0, 150, kRowHeight});
        auto minus = Button::make(ButtonType::Custom);
        // The two buttons touch and end 15 points from the right edge: at a width of 320 the
        // reduce button starts at 217 and the increase button at 261, which is 217 + 44. The title
        // spans 15 to 165.
        minus->setFrame({bounds.size.width - 15 - 88, 3, 44, 44});
        minus->setTag(reduceTag);
        minus->setAccessibilityIdentifier(std::string(id) + "Reduce");
        auto plus = Button::make(ButtonType::Custom);
        plus->setFrame({bounds.size.width - 15 - 44, 3, 44, 44});
        plus->setTag(increaseTag);
        plus->setAccessibilityIdentifier(std::string(id) + "Increase");
        for (const auto& b : {minus, plus}) {
            b->addTarget(self, &VideoOutputManualTuningViewController::tune, ControlEvents::TouchUpInside);
            box->addSubview(b);
        }
        box->addSubview(label);
        root->addSubview(box);
        container = box;
        title = label;
        reduce = minus;
        increase = plus;
    };
    // The argument order is increase tag, then reduce tag: 0 and 1 for the horizontal row, 2 and 3
    // for the vertical. Swapping a pair would make the buttons zoom the wrong way, as tune() sees
    // nothing but the tag.
    row(0, 0, 1, horizontalContainerView, horizontalTitleLabel, horizontalReduceButton, horizontalIncreaseButton,
        "Horizontal");
    row(kRowHeight, 2, 3, verticalContainerView, verticalTitleLabel, verticalReduceButton, verticalIncreaseButton,
        "Vertical");
    setView(root);
}

// Gives the views their look and texts. Each is reached through a weak handle and skipped if it is
// not there, so one missing view doesn't stop the rest.
void VideoOutputManualTuningViewController::viewDidLoad() {
    setTitle(mainBundleText("手动"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    for (const auto& weak : {horizontalContainerView, verticalContainerView}) {
        if (auto container = weak.lock()) {
            container->setBackgroundColor(Color::clear());
            makesDefaultIndentedSeparator(*container);
        }
    }
    const std::pair<std::weak_ptr<Label>, const char*> titles[] = {{horizontalTitleLabel, "水平调整"},
                                                                   {verticalTitleLabel, "垂直调整"}};
    for (const auto& [weak, text] : titles) {
        if (auto label = weak.lock()) {
            label->setFont(Font::systemFont(16));
            label->setTextColor(Color::whiteColor());
            label->setText(mainBundleText(text));
        }
    }
    styleTuningButton(horizontalReduceButton, "Reduce");
    styleTuningButton(verticalReduceButton, "Reduce");
    styleTuningButton(horizontalIncreaseButton, "Increase");
    styleTuningButton(verticalIncreaseButton, "Increase");
    for (const auto& weak : {horizontalLeadingLayoutConstraint, horizontalTrailingLayoutConstraint,
                             verticalLeadingLayoutConstraint, verticalTrailingLayoutConstraint}) {
        if (auto constraint = weak.lock()) constraint->setConstant(defaultIndentation());
    }
}

void VideoOutputManualTuningViewController::tune(Control& sender) {
    // The test is for the presence of a type, so a control with an unknown tag sends nothing.
    // There is no stored zoom level here: each touch is one more request of the same type.
    if (auto type = tuningTypeForTag(sender.tag())) tuneVideoOutputWithType(Quendle::currentQuendle(), *type);
}

// ---------------------------------------------------------------- the spare tuning cell

VideoOutputManualTuningCell::VideoOutputManualTuningCell(std::string reuseIdentifier)
    : TitleSubtitleTableViewCell(std::move(reuseIdentifier)) {}

// Styles the cell like the rows of the lists. Title and constraints are optional and skipped when
// absent, but contentView() is dereferenced unchecked and has to exist by now.
void VideoOutputManualTuningCell::awakeFromNib() {
    TitleSubtitleTableViewCell::awakeFromNib();
    setBackgroundColor(Color::clear());
    if (auto title = titleLabel()) {
        title->setFont(Font::systemFont(16));
        title->setTextColor(Color::whiteColor());
    }
    styleTuningButton(reduceButton, "Reduce");
    styleTuningButton(increaseButton, "Increase");
    makesDefaultIndentedSeparator(*contentView());
    if (auto c = leadingLayoutConstraint()) c->setConstant(defaultIndentation());
    if (auto c = trailingLayoutConstraint()) c->setConstant(defaultIndentation());
}

// The tags run the other way from the manual screen's horizontal row: here 0 reduces and 1
// increases. The handlers are tested first because calling an empty std::function throws; other
// tags do nothing.
void VideoOutputManualTuningCell::action(Control& sender) {
    if (sender.tag() == 0 && reduceHandler) reduceHandler();
    if (sender.tag() == 1 && increaseHandler) increaseHandler();
}

}  // namespace quendle
