/*
 * Shows the discovered boxes in two tables that share one base. The base rebuilds
 * sourceDeviceArray_ whenever the table asks for its row count, and cells and taps then index that
 * array; a discovery notification triggers a reload and so a new count. The box list is given its
 * discoverer from outside and links through LinkManager, on a tap or by itself in doWithDevice.
 * The switch screen runs its own discoverer and hands the chosen box to the root container.
 */
#include "app/Controllers/Connection/Screens/QuendleListViewController.h"
#include "app/Controllers/Connection/Screens/ScreenText.h"

#include "app/Controllers/Connection/Screens/QuendleCell.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Screen.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

// ------------------------------------------------------------------------------------ shared

QuendleTableViewController::~QuendleTableViewController() {
    // Undoes the registration made in observeAndServeTable.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// Makes the table, with an optional 40-point header above it: in a view 568 high the table gets
// 528 points with the header and all 568 without. The cell factory must be registered here, before
// a data source is set and cells are dequeued.
void QuendleTableViewController::buildTable(bool withHeader) {
    auto root = View::make(Screen::mainScreen()->bounds());
    const auto bounds = root->bounds();
    double top = 0;
    if (withHeader) {
        auto header = Label::make({15, 0, bounds.size.width - 30, 40});
        header->setTextColor(Color::white(1.0, 0.6));
        header->setFont(Font::systemFont(14));
        header->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
        root->addSubview(header);
        headerLabel_ = header;
        top = 40;
    }
    auto table = TableView::make({0, top, bounds.size.width, bounds.size.height - top});
    table->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    table->registerCellFactory(
        QuendleCellIdentifier,
        [](const std::string& id) -> std::shared_ptr<TableViewCell> { return QuendleCell::make(id); });
    root->addSubview(table);
    tableView_ = table;
    setView(root);
}

// Call it from viewDidLoad, after buildTable has made the table, since the table is used without a
// null test. The casts turn this object into the table's two interfaces.
void QuendleTableViewController::observeAndServeTable(const Color& background) {
    auto self = std::static_pointer_cast<QuendleTableViewController>(shared_from_this());
    platform::NotificationCenter::defaultCenter().addObserver(
        self, &QuendleTableViewController::discoveredQuendleNotification, DiscoveredQuendleNotification);
    view()->setBackgroundColor(background);
    auto table = tableView();
    table->setBackgroundColor(Color::clear());
    table->setDataSource(std::dynamic_pointer_cast<TableViewDataSource>(self));
    table->setDelegate(std::dynamic_pointer_cast<TableViewDelegate>(self));
}

void QuendleTableViewController::discoveredQuendleNotification(const platform::Notification& notification) {
    const auto quendle = notification.userInfoValue(DiscoveredQuendleKey).objectAs<Quendle>();
    // A box that the filter rejects would add no row, so it causes no reload.
    if (!quendle || !isListableQuendle(*quendle)) return;
    if (auto table = tableView()) table->reloadData();
}

// Takes a snapshot of the listable boxes, so the count given to the table and the later lookups by
// row agree even when the discoverer finds more boxes in between. Without a discoverer the list is
// empty.
int64_t QuendleTableViewController::numberOfRowsInSection(TableView& /*table*/, int64_t /*section*/) {
    sourceDeviceArray_.clear();
    if (auto discoverer = listedDiscoverer()) {
        for (auto& quendle : discoverer->discoveredQuendles())
            if (isListableQuendle(*quendle)) sourceDeviceArray_.push_back(std::move(quendle));
    }
    return static_cast<int64_t>(sourceDeviceArray_.size());
}

// Rows are checked against the snapshot: with three boxes, rows 0 to 2 give a box, while -1 or 3
// is logged and gives null, which callers must test for.
std::shared_ptr<Quendle> QuendleTableViewController::quendleAtRow(int64_t row) const {
    if (row >= 0 && static_cast<size_t>(row) < sourceDeviceArray_.size()) return sourceDeviceArray_[row];
    QLogError("quendle count(%lu) <= indexpath.row(%ld)",
              static_cast<unsigned long>(sourceDeviceArray_.size()), static_cast<long>(row));
    return nullptr;
}

std::shared_ptr<TableViewCell> QuendleTableViewController::cellForRowAtIndexPath(TableView& table,
                                                                                 IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<QuendleCell>(
        table.dequeueReusableCellWithIdentifier(QuendleCellIdentifier, indexPath));
    if (!cell) cell = QuendleCell::make();
    // A row beyond the list keeps an empty cell: never none, and it links nothing.
    const auto quendle = quendleAtRow(indexPath.row);
    if (!quendle) return cell;
    cell->updateContentWithQuendle(*quendle);
    // Runs on every fill, so a reload or scrolling can repeat it for the same box; an override has
    // to tolerate that.
    didFillRowWithQuendle(quendle);
    return cell;
}

// ------------------------------------------------------------------------------------ box list

bool QuendleListViewController::ifIncludeQuendle(const Quendle& quendle) {
    return isListableQuendle(quendle);
}

// Before the view is loaded there is no table to reload, and only the pointer is stored.
void QuendleListViewController::setDiscover(std::shared_ptr<QuendleDiscoverer> discover) {
    discover_ = std::move(discover);
    if (auto table = tableView()) table->reloadData();
}

void QuendleListViewController::loadView() { buildTable(true); }

void QuendleListViewController::viewDidLoad() {
    QuendleTableViewController::viewDidLoad();
    if (auto header = quendleHeaderLabel()) header->setText(screenText("游戏机"));
    observeAndServeTable(Color::clear());
    // doWithDevice tests this flag before it links and sets it when it does, so further matches
    // are passed over while it is true.
    isLinking_ = false;
}

// Links a box without a tap when it is the expected one. A set destination takes over completely:
// only a box with the same name is linked, and the return keeps the network and last-box rules
// from choosing another.
void QuendleListViewController::doWithDevice(const std::shared_ptr<Quendle>& quendle) {
    if (!quendle) return;
    const auto name = quendle->quendleAPName();
    if (destinationQuendle_) {
        const auto destination = destinationQuendle_->quendleAPName();
        if (name && destination && *name == *destination && !isLinking_) {
            isLinking_ = true;
            LinkManager::shared()->linkToQuendle(quendle);
        }
        return;
    }
    const std::string phoneNetwork = SSID();
    // Without a destination, a box matches by the phone's network or by the last link. With the
    // phone on "A", the box named "A" matches; a nameless box matches if "A" is a box's access
    // point. A box named "B" matches on any network if "B" was linked last.
    const bool matchesNetwork =
        (!name && Quendle::isValideQuendleAP(phoneNetwork)) || (name && *name == phoneNetwork);
    const auto last = platform::UserDefaults::standardUserDefaults()->stringForKey(
        LastConnectedQuendleAPNameUserDefaultsKey);
    const bool matchesLast = name && last && *name == *last;
    if ((matchesNetwork || matchesLast) && !isLinking_) {
        isLinking_ = true;
        LinkManager::shared()->linkToQuendle(quendle);
    }
}

void QuendleListViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    // A tap links directly, without the destination and isLinking_ tests of doWithDevice. An
    // invalid row links nothing but is still deselected.
    if (const auto quendle = quendleAtRow(indexPath.row)) LinkManager::shared()->linkToQuendle(quendle);
    table.deselectRowAtIndexPath(indexPath, true);
}

// ------------------------------------------------------------------------------------ switch screen

bool SwitchQuendleViewController::ifIncludeQuendle(const Quendle& quendle) {
    return isListableQuendle(quendle);
}

void SwitchQuendleViewController::loadView() { buildTable(false); }

void SwitchQuendleViewController::viewDidLoad() {
    QuendleTableViewController::viewDidLoad();
    observeAndServeTable(viewControllerBackgroundColor());
    // Started only after observeAndServeTable has registered the observer, so that the first box
    // found already reaches the table.
    discover_ = std::make_shared<QuendleDiscoverer>();
    discover_->start();
}

void SwitchQuendleViewController::viewWillDisappear(bool animated) {
    QuendleTableViewController::viewWillDisappear(animated);
    // This screen made the discoverer and therefore stops it; the pointer is null if the view was
    // never loaded.
    if (discover_) discover_->stop();
}

void SwitchQuendleViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    if (const auto quendle = quendleAtRow(indexPath.row)) {
        const auto current = Quendle::currentQuendle();
        // Compared by host, because a box may have no access-point name. Picking the box in use
        // only deselects the row, and with no current box every choice counts as a switch.
        const bool isCurrent = current && current->host() == quendle->host();
        if (!isCurrent) {
            if (auto root = remoteControlRootOperations()) root->switchToQuendle(quendle);
        }
    }
    table.deselectRowAtIndexPath(indexPath, true);
}

}  // namespace quendle
