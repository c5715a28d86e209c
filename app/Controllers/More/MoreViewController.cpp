/*
 * Draws the settings hub and routes its taps. The rows are not stored: the table callbacks ask
 * moreRows for the current box's list each time, so a reload is enough to show a change. loadView
 * builds the views and names them as outlets, viewDidLoad then styles them and connects the
 * actions, and HubView adjusts the row height whenever it is laid out. As delegate of its
 * navigation controller, the hub also puts a home button on the screens shown there.
 */
#include "app/Controllers/More/MoreViewController.h"

#include <cmath>

#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/More/InternetConnectionViewController.h"
#include "app/Controllers/More/MoreRows.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Quendle.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

namespace {
// The full height of a row and the starting height of the table's rows; HubView may lower the
// table's rows and the Bluetooth row, while the disconnect row keeps this height.
constexpr double kRowHeight = 50.0;
// The subtitle ends this far before the row's right edge (the disclosure mark lies beyond it).
constexpr double kSubtitleEndInset = 40;
// The space kept between title and subtitle when they share a row's width.
constexpr double kTitleGap = 10;
}

// ---------------------------------------------------------------- MoreCell

std::shared_ptr<MoreCell> MoreCell::make(std::string reuseIdentifier) {
    auto cell = TableViewCell::create<MoreCell>(std::move(reuseIdentifier));
    const double width = Screen::mainScreen()->bounds().size.width;
    auto image = ImageView::make(Rect{defaultIndentation(), 13, 24, 24});
    auto title = Label::make(Rect{defaultIndentation() + 36, 0, width * 0.5, kRowHeight});
    auto subtitle = Label::make(Rect{width * 0.5, 0, width * 0.5 - 40, kRowHeight});
    // The content view owns these views from here on; indicatorImageView_ is only a weak pointer
    // and would expire without it.
    for (const auto& v : std::vector<std::shared_ptr<View>>{image, title, subtitle})
        cell->contentView()->addSubview(v);
    cell->indicatorImageView_ = image;
    cell->setTitleLabel(title);
    cell->setSubtitleLabel(subtitle);
    // The cell is built in code, so this is called by hand. It must follow the two label setters,
    // because it styles whatever titleLabel and subtitleLabel return.
    cell->awakeFromNib();
    return cell;
}

MoreCell::MoreCell(std::string reuseIdentifier) : TitleSubtitleTableViewCell(std::move(reuseIdentifier)) {}

// The title after the picture at its own width, the subtitle (the box's user name on the first row)
// in what is left before the disclosure mark, right-aligned: a long name ends in "…" and never
// squeezes the title.
void MoreCell::layoutSubviews() {
    TitleSubtitleTableViewCell::layoutSubviews();
    auto title = titleLabel();
    auto subtitle = subtitleLabel();
    if (!title || !subtitle) return;
    // The title starts 36 points after the indentation: 24 for the picture and 12 for the gap. In
    // a cell 375 points wide the subtitle ends at 335.
    const double start = defaultIndentation() + 36, end = bounds().size.width - kSubtitleEndInset;
    // Widths are rounded up so that a label is not a fraction narrower than its text, which would
    // cut it. An empty subtitle asks for no width and leaves the row to the title.
    const auto shared = shareRowWidth(std::ceil(title->sizeThatFits({0, 0}).width),
                                      subtitle->text().empty() ? 0 : std::ceil(subtitle->sizeThatFits({0, 0}).width),
                                      end - start, kTitleGap);
    const double height = bounds().size.height;
    title->setFrame({start, 0, shared.title, height});
    subtitle->setFrame({end - shared.detail, 0, shared.detail, height});
    if (auto indicator = indicatorImageView()) {
        // Only the vertical position changes: the 24 point picture sits at 13 in a row of 50 and
        // at 10 in a row of 44.
        const Rect picture = indicator->frame();
        indicator->setFrame({picture.minX(), (height - picture.height()) / 2, picture.width(), picture.height()});
    }
}

void MoreCell::awakeFromNib() {
    TitleSubtitleTableViewCell::awakeFromNib();
    setBackgroundColor(Color::clear());
    if (auto title = titleLabel()) {
        title->setBackgroundColor(Color::clear());
        title->setTextColor(Color::white(1.0));
        title->setFont(Font::systemFont(17));
    }
    if (auto subtitle = subtitleLabel()) {
        subtitle->setBackgroundColor(Color::clear());
        subtitle->setTextColor(colorWithHex(0xA4A4A4));
        subtitle->setFont(Font::systemFont(14));
        subtitle->setTextAlignment(TextAlignment::Right);
    }
    makesDefaultIndentedSeparator(*this);
    if (auto c = leadingLayoutConstraint()) c->setConstant(defaultIndentation());
    if (auto c = trailingLayoutConstraint()) c->setConstant(defaultIndentation());
}

// ----------------------------------------------------------------
// MoreViewController

MoreViewController::~MoreViewController() {
    // Ends the user name observation that viewDidLoad began.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    QLogInfo("");
}

// Works only while a shared_ptr owns the screen, so it must not be called from the constructor or
// the destructor.
std::shared_ptr<MoreViewController> MoreViewController::self() {
    return std::static_pointer_cast<MoreViewController>(shared_from_this());
}

namespace {

// A row of the hub beside the table's own: a button as large as the row, with the row's picture
// and title where the table's rows show theirs.
struct HubRow {
    std::shared_ptr<View> container;
    std::shared_ptr<Button> button;
    std::shared_ptr<ImageView> indicator;
    std::shared_ptr<Label> label;
};

HubRow makeHubRow(const Rect& frame) {
    HubRow row;
    row.container = View::make(frame);
    row.button = Button::make(ButtonType::Custom, row.container->bounds());
    // The masks let the parts follow when HubView or a rotation resizes the container: button and
    // label stretch with it, while the picture keeps its size and stays centred in height.
    row.button->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    row.indicator = ImageView::make(Rect{defaultIndentation(), 13, 24, 24});
    row.indicator->setAutoresizingMask(AutoresizingMask::FlexibleTopMargin | AutoresizingMask::FlexibleBottomMargin);
    row.label = Label::make(
        Rect{defaultIndentation() + 36, 0, frame.size.width - 2 * defaultIndentation() - 36, kRowHeight});
    row.label->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    // The button goes in first so that picture and label are drawn over its highlight background,
    // not hidden beneath it.
    row.container->addSubview(row.button);
    row.container->addSubview(row.indicator);
    row.container->addSubview(row.label);
    return row;
}

// The hub's view: on a phone too short for every row above "断开连接" (the Bluetooth row comes
// last, below the table's rows), the rows are made a little lower, so that all of them show, or
// where that would make them too low, so that the fold cuts the last row that shows below its
// title: the user finds every row.
class HubView : public View {
public:
    using View::View;
    // Both pointers are set by loadView; until then, or once either view is gone, layout does no
    // more than the base class.
    std::weak_ptr<TableView> table;
    std::weak_ptr<View> lastRow;

    void layoutSubviews() override {
        View::layoutSubviews();
        auto list = table.lock();
        auto last = lastRow.lock();
        if (!list || !last) return;
        auto source = list->dataSource();
        // The added one is the Bluetooth row, which is the table's footer and unknown to the data
        // source. Simplified mode thus counts 4 + 1 = 5 rows, the full list 7 + 1 = 8. Before
        // viewDidLoad sets the data source only the footer counts.
        const int64_t rows = (source ? source->numberOfRowsInSection(*list, 0) : 0) + 1;
        const double height = rowHeightShowingTheFold(*list, rows, kRowHeight, 44, Font::systemFont(17));
        // Stopping at an unchanged height lets the layout settle, since the changes below can ask
        // for another layout pass.
        if (height == list->rowHeight()) return;
        list->setRowHeight(height);
        const Rect frame = last->frame();
        last->setFrame({frame.origin, {frame.size.width, height}});
        // The same view is set as footer again so that the table takes up its new height.
        list->setTableFooterView(last);
    }
};

}  // namespace

void MoreViewController::loadView() {
    auto root = View::create<HubView>(Screen::mainScreen()->bounds());
    const double width = root->bounds().size.width;
    const double height = root->bounds().size.height;
    // The table leaves the bottom 50 points to the disconnect row, which therefore stays in place
    // while the list scrolls. On a screen 667 points high the table ends, and that row begins, at
    // 617.
    auto table = TableView::make({0, 0, width, height - kRowHeight});
    table->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    table->registerCellFactory(
        MoreCell::kReuseIdentifier,
        [](const std::string& id) -> std::shared_ptr<TableViewCell> { return MoreCell::make(id); });
    root->addSubview(table);
    tableView_ = table;

    auto disconnection = makeHubRow({0, height - kRowHeight, width, kRowHeight});
    auto container = disconnection.container;
    // The flexible top margin keeps the row at the bottom edge when the root view changes height.
    container->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
    container->setAccessibilityIdentifier("disconnectionContainerView");
    disconnection.button->setAccessibilityIdentifier("disconnectionButton");
    root->addSubview(container);
    disconnectionButton_ = disconnection.button;

    // The scene's way to the box's Bluetooth devices: a row after the table's rows, like them (its
    // picture, its title, the disclosure mark, the separator), scrolling with them.
    auto bluetooth = makeHubRow({0, 0, width, kRowHeight});
    bluetooth.container->setAccessibilityIdentifier("bluetoothRow");
    bluetooth.button->setAccessibilityIdentifier("bluetoothEntry");
    // The highlight image stands in for the selection colour: the row is a footer, not a cell, so
    // the table does not mark it as selected.
    bluetooth.button->setBackgroundImage(imageFromColor(selectionColor()), ControlState::Highlighted);
    bluetooth.indicator->setImage(imageNamed("SettingsIndicatorBluetooth.png"));
    bluetooth.label->setText(mainBundleText("蓝牙设备"));
    bluetooth.label->setTextColor(Color::white(1.0));
    bluetooth.label->setFont(Font::systemFont(17));
    auto disclosure = ImageView::make(imageNamed("AccessoryDisclosureIndicator.png"));
    const Size mark = disclosure->bounds().size;
    disclosure->setFrame({width - defaultIndentation() - mark.width, (kRowHeight - mark.height) / 2, mark.width,
                          mark.height});
    disclosure->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleTopMargin |
                                    AutoresizingMask::FlexibleBottomMargin);
    bluetooth.container->addSubview(disclosure);
    makesDefaultIndentedSeparator(*bluetooth.container);
    // The button belongs to this screen's own view, so a strong pointer in its action would form a
    // cycle and keep the screen alive for good.
    std::weak_ptr<MoreViewController> weak = std::static_pointer_cast<MoreViewController>(shared_from_this());
    bluetooth.button->addAction(
        [weak](Control&, const Event*) {
            auto self = weak.lock();
            // Each step may come back empty: the screen may have ended, it may not come from a
            // storyboard, or the scene may not be registered. The tap then does nothing.
            auto board = self ? self->storyboard() : nullptr;
            auto next = board
                            ? board->instantiateViewControllerWithIdentifier("BluetoothDeviceViewController")
                            : nullptr;
            auto nav = self ? self->navigationController() : nullptr;
            if (next && nav) nav->pushViewController(next, true);
        },
        ControlEvents::TouchUpInside);
    table->setTableFooterView(bluetooth.container);
    // From here on HubView has both views it needs to fit the row height.
    root->table = table;
    root->lastRow = bluetooth.container;
    setView(root);
    // viewDidLoad finds the parts of the disconnect row again by these names, so a name changed
    // here must be changed there too.
    setOutlet("disconnectionContainerView", container);
    setOutlet("disconnectionIndicatorImageView", disconnection.indicator);
    setOutlet("disconnectionTitleLabel", disconnection.label);
}

void MoreViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto me = self();
    setTitle(mainBundleText("设置"));
    useLeftBarButtonItemToDismiss(me);
    // As delegate the hub receives willShowViewController, which is where the screens pushed later
    // get their home button. Without this line only the hub itself would have one.
    if (auto nav = navigationController()) nav->setDelegate(me);
    installHomeButton(*this);
    view()->setBackgroundColor(viewControllerBackgroundColor());

    auto table = tableView();
    table->setDataSource(me);
    table->setDelegate(me);
    table->setBackgroundColor(Color::clear());
    table->setRowHeight(kRowHeight);
    // The table draws no lines of its own, because MoreCell and the Bluetooth row each add an
    // indented separator.
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    table->setScrollsToTop(false);

    if (auto container = outlet("disconnectionContainerView")) container->setBackgroundColor(Color::clear());
    auto button = disconnectionButton();
    button->setBackgroundImage(imageFromColor(selectionColor()), ControlState::Highlighted);
    // Weak for the same reason as in the Bluetooth action: the button is part of this screen's
    // view.
    std::weak_ptr<MoreViewController> weak = me;
    button->addTarget(
        me,
        [weak](Control&, const Event*) {
            if (auto s = weak.lock()) s->disconnect();
        },
        ControlEvents::TouchUpInside);
    if (auto indicator = std::dynamic_pointer_cast<ImageView>(outlet("disconnectionIndicatorImageView")))
        indicator->setImage(imageNamed("SettingsIndicatorDisconnect.png"));
    if (auto label = std::dynamic_pointer_cast<Label>(outlet("disconnectionTitleLabel"))) {
        label->setTextColor(Color::white(1.0));
        label->setText(mainBundleText("断开连接"));
    }

    // The user name is the subtitle of the first row, so a change of it calls for a reload.
    platform::NotificationCenter::defaultCenter().addObserver(
        me, &MoreViewController::quendleUsernameDidUpdate, QuendleUsernameDidUpdateNotification, nullptr);
    fetchHDMIInfoWithCompletion(Quendle::currentQuendle());
}

int64_t MoreViewController::numberOfRowsInSection(TableView&, int64_t) {
    return static_cast<int64_t>(moreRows(Quendle::currentQuendle()).size());
}

std::shared_ptr<TableViewCell> MoreViewController::cellForRowAtIndexPath(TableView& table,
                                                                         IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<MoreCell>(
        table.dequeueReusableCellWithIdentifier(MoreCell::kReuseIdentifier, indexPath));
    // Reached when the table hands out no cell of this class; a plain new cell is returned,
    // because the table needs one in any case.
    if (!cell) return MoreCell::make();
    cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    // Cells are reused, so the subtitle is emptied first; otherwise the user name could reappear
    // on a row that has none.
    cell->subtitleLabel()->setText({});
    const auto rows = moreRows(Quendle::currentQuendle());
    // The list is made anew here and may be shorter than when the table counted it. If the current
    // box changes from the full list to simplified mode in between, rows 4 to 6 no longer exist
    // and get a blank cell.
    if (indexPath.row < 0 || indexPath.row >= static_cast<int64_t>(rows.size())) {
        cell->titleLabel()->setText({});
        cell->indicatorImageView()->setImage({});
        return cell;
    }
    const auto& row = rows[static_cast<size_t>(indexPath.row)];
    cell->titleLabel()->setText(row.title);
    if (indexPath.row == 0 && row.subtitle) cell->subtitleLabel()->setText(*row.subtitle);
    cell->indicatorImageView()->setImage(imageNamed(row.imageName));
    return cell;
}

void MoreViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    const auto rows = moreRows(Quendle::currentQuendle());
    // The same guard as for the cells: a tap on a row that the current list no longer has opens
    // nothing.
    if (indexPath.row >= 0 && indexPath.row < static_cast<int64_t>(rows.size())) {
        const auto& scene = rows[static_cast<size_t>(indexPath.row)].scene;
        std::shared_ptr<ViewController> next;
        // The network screen is made through its own factory, which needs no storyboard of the
        // hub; the others come from the storyboard the hub was made from.
        if (scene == InternetConnectionViewController::kSceneIdentifier) {
            next = InternetConnectionViewController::getInstance();
        } else if (auto board = storyboard()) {
            next = board->instantiateViewControllerWithIdentifier(scene);
        }
        if (next) {
            if (auto nav = navigationController()) nav->pushViewController(next, true);
        }
    }
    // Done even when no screen was opened, so that the row does not stay highlighted.
    table.deselectRowAtIndexPath(indexPath, true);
}

void MoreViewController::willShowViewController(NavigationController&,
                                                const std::shared_ptr<ViewController>& controller, bool) {
    // This also runs when a screen comes back into view, and it puts in a new button each time. A
    // screen in this container therefore cannot keep a right bar item that it set before being
    // shown.
    if (controller) installHomeButton(*controller);
}

void MoreViewController::installHomeButton(ViewController& controller) {
    double side = 44.0;
    // The button is a square as high as the navigation bar, or 44 points when there is no
    // navigation controller.
    if (auto nav = navigationController()) side = nav->navigationBar()->bounds().size.height;
    auto button = Button::make(ButtonType::Custom, Rect{0, 0, side, side});
    button->setBackgroundColor(Color::clear());
    auto image = imageNamed("TrackpadDirectEntrance.png");
    // With a side of 44 and an image 20 points wide, the left inset below is 24, which leaves just
    // the image's width at the right.
    button->setImage(image, ControlState::Normal);
    // The image sits at the right edge of the square (content insets move it whole; image insets
    // would squeeze it).
    button->setContentEdgeInsets(EdgeInsets{0, side - image.size().width, 0, 0});
    button->setAccessibilityIdentifier("homeButton");
    // The button goes to the navigation item of `controller`, which may be another screen. It must
    // not keep the hub alive, and it does nothing once the hub has ended.
    std::weak_ptr<MoreViewController> weak = self();
    button->addTarget(
        self(),
        [weak](Control&, const Event*) {
            if (auto s = weak.lock()) s->goHome();
        },
        ControlEvents::TouchUpInside);
    controller.navigationItem()->setRightBarButtonItem(BarButtonItem::makeWithCustomView(button));
}

void MoreViewController::goHome() {
    // Dismissing through the presenter closes the navigation controller with everything pushed on
    // it, however deep the user is. If the hub was not presented there is nothing to close.
    auto presenting = presentingViewController();
    if (presenting) safeDismissViewControllerAnimated(presenting, true);
}

void MoreViewController::disconnect() {
    if (auto root = remoteControlRootOperations()) root->transitToLogoutViewController();
}

void MoreViewController::quendleUsernameDidUpdate(const platform::Notification&) {
    // The notice may arrive off the main thread, while views may be touched only on it. The
    // pointer is weak because the screen can end before the block runs.
    std::weak_ptr<MoreViewController> weak = self();
    performBlockOnMainThread([weak] {
        if (auto s = weak.lock()) {
            if (auto table = s->tableView()) table->reloadData();
        }
    });
}

}  // namespace quendle
