// Lists: only the visible rows are realised, in order; scrolling reuses cells; faults from the data
// source are refused and the rest goes on; selection by tap; drags that glide to rest on the clock;
// recorded updates; and the button-index alert.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/console/Console.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/TableView.h"
#include "platform/ui/controls/testing/ControlsLeftovers.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

// A cell that counts how often it is built and how often it is recycled, so tests can tell reuse
// from fresh construction.
class CountingCell : public TableViewCell {
public:
    using TableViewCell::TableViewCell;
    // Static because the table creates the cells itself; the counts outlive a test, so SetUp puts
    // both back to zero.
    static inline int made = 0;
    static inline int reused = 0;
    void prepareForReuse() override { ++reused; }
};

// A list whose every call is logged.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    // Rows per section, so the default is one section of 1000 rows. Tests change it before telling
    // the table, just as an app changes its model first.
    std::vector<int64_t> counts{1000};
    // The row for which cellForRowAtIndexPath answers with no cell.
    std::optional<IndexPath> missing;
    // While this is empty, heightForRowAtIndexPath gives nullopt and the table falls back to its
    // own row height, 44 points in these tests.
    std::function<double(IndexPath)> height;
    // Data source and delegate calls share one log, so their order relative to each other can be
    // checked.
    std::vector<std::string> log;

    int64_t numberOfSectionsInTableView(TableView&) override { return static_cast<int64_t>(counts.size()); }
    // Hands the count on unchecked, so a test can make the data source give a negative number of
    // rows.
    int64_t numberOfRowsInSection(TableView&, int64_t s) override { return counts[static_cast<size_t>(s)]; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        // Logged before the missing row is checked, so a request that gets no cell still shows up
        // in the log.
        log.push_back("cell " + ip.toString());
        if (missing && *missing == ip) return nullptr;
        auto cell = table.dequeueReusableCellWithIdentifier("Row", ip);
        // The text is set on every call, since a recycled cell may still carry the text of the row
        // it showed before.
        cell->textLabel()->setText("Row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
        return cell;
    }
    std::optional<double> heightForRowAtIndexPath(TableView&, IndexPath ip) override {
        return height ? std::optional<double>(height(ip)) : std::nullopt;
    }
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath ip) override {
        log.push_back("willSelect " + ip.toString());
        // Returning the same path lets the selection go ahead unchanged.
        return ip;
    }
    void didSelectRowAtIndexPath(TableView&, IndexPath ip) override {
        log.push_back("didSelect " + ip.toString());
    }
    std::optional<IndexPath> willDeselectRowAtIndexPath(TableView&, IndexPath ip) override {
        log.push_back("willDeselect " + ip.toString());
        return ip;
    }
    void didDeselectRowAtIndexPath(TableView&, IndexPath ip) override {
        log.push_back("didDeselect " + ip.toString());
    }
    void scrollViewWillBeginDragging(ScrollView&) override { log.push_back("willBeginDragging"); }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        // The flag becomes part of the entry, so a lift that starts a glide can be told from one
        // that does not.
        log.push_back(decelerate ? "didEndDragging decelerate" : "didEndDragging");
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { log.push_back("didEndDecelerating"); }
};

// Picks out the requests for cells in call order, dropping selection and scrolling entries; rfind
// with position 0 matches only at the start of an entry.
std::vector<std::string> cellCalls(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (auto& l : log)
        if (l.rfind("cell ", 0) == 0) out.push_back(l);
    return out;
}

// The entries expected when section 0 is asked for rows first to last, both included: (16, 30)
// gives 15 entries.
std::vector<std::string> rowsCalls(int64_t first, int64_t last) {
    std::vector<std::string> out;
    for (int64_t r = first; r <= last; ++r) out.push_back("cell " + IndexPath{0, r}.toString());
    return out;
}

class TableViewTest : public testing::UITestFixture {
protected:
    void SetUp() override {
        CountingCell::made = CountingCell::reused = 0;
        window = makeWindow();
        table = TableView::make(window->bounds());  // 375 x 667: rows 0-15 of 44 points show
        // The factory runs only when a new cell has to be built, so made counts constructions
        // while reused counts recycled cells. The identifier must match the one Rows dequeues
        // with.
        table->registerCellFactory("Row", [](const std::string& id) {
            ++CountingCell::made;
            return TableViewCell::create<CountingCell>(TableViewCellStyle::Default, id);
        });
        table->setDataSource(rows);
        table->setDelegate(rows);
        window->addSubview(table);
        // The sink captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        Console::setSink([this](const std::string& line) { logLines.push_back(line); });
        testing::installControlsLeftoverProbes();
    }
    void TearDown() override {
        Console::setSink(nullptr);
        UITestFixture::TearDown();
        // Alert records are static and would otherwise carry over into the next test, where the
        // history is expected to hold exactly one alert.
        AlertView::resetRecords();
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::vector<std::string> logLines;
};

TEST_F(TableViewTest, ReloadRealisesOnlyTheVisibleRowsInOrder) {
    table->reloadData();
    EXPECT_TRUE(cellCalls(rows->log).empty()) << "cells come with the next layout pass";
    user.flush();
    EXPECT_EQ(cellCalls(rows->log), rowsCalls(0, 15));
    EXPECT_EQ(table->visibleCells().size(), 16u);
    // 1000 rows of 44 points: the full height is known although only 16 cells exist.
    EXPECT_EQ(table->contentSize().height, 44000);
    // Row 15 starts at 15 * 44 = 660, so its top 7 points show in a height of 667. Row 16 would
    // start at 704 and gets no cell.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 15})->frame(), (Rect{0, 660, 375, 44}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 16}), nullptr);
    // The dump shows what a user reads in each row.
    auto dump = testing::dumpTree(*table);
    // The closing quote in the search text makes this match the whole label and not just its
    // beginning.
    EXPECT_NE(dump.find("text=\"Row 0.15\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Row 0.16"), std::string::npos);
}

TEST_F(TableViewTest, ScrollingReusesCells) {
    user.flush();
    // Forgets the first screen's requests, so only those caused by scrolling are compared.
    rows->log.clear();
    table->setContentOffset({0, 667});  // one screen down: rows 15-30
    user.flush();
    EXPECT_EQ(cellCalls(rows->log), rowsCalls(16, 30)) << "row 15 stays on screen and is not asked again";
    // Rows 0 to 14 leave the screen and rows 16 to 30 enter it, so each of the 15 new rows can
    // take a cell that was just given up.
    EXPECT_EQ(CountingCell::reused, 15);
    EXPECT_EQ(table->indexPathsForVisibleRows().front(), (IndexPath{0, 15}));

    // Through the whole list and back: never more cells than one screen needs.
    for (double y = 0; y <= 44000 - 667; y += 97) {
        table->setContentOffset({0, y});
        user.flush();
    }
    table->setContentOffset({0, 0});
    user.flush();
    // At most 17 rows can touch the screen at once: at offset 40 it spans 40 to 707, which cuts
    // into row 0 at the top and row 16 at the bottom.
    EXPECT_LE(CountingCell::made, 17);
    // Each cell ever built is either on screen or waiting in the pool; a cell lost or held twice
    // would upset the sum.
    EXPECT_EQ(table->visibleCells().size() + table->reusePoolSize(), static_cast<size_t>(CountingCell::made));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->existingTextLabel()->text(), "Row 0.0");
}

TEST_F(TableViewTest, DelegateHeightsPlaceRowsAndFaultyAnswersAreRefused) {
    // Three faults in one table: a negative row count, a row without a cell and a height that is
    // not a number. All the rows fit on one screen, so each fault is met in a single layout pass.
    rows->counts = {3, -3, 4};
    rows->missing = IndexPath{2, 1};
    rows->height = [](IndexPath ip) {
        if (ip.section == 2 && ip.row == 3) return std::numeric_limits<double>::quiet_NaN();
        return ip.row % 2 ? 88.0 : 44.0;
    };
    table->reloadData();
    user.flush();
    EXPECT_EQ(cellCalls(rows->log),
              (std::vector<std::string>{"cell [0, 0]", "cell [0, 1]", "cell [0, 2]", "cell [2, 0]",
                                        "cell [2, 1]", "cell [2, 2]", "cell [2, 3]"}));
    // The negative count is taken as an empty section, so section 2 follows directly after section
    // 0.
    EXPECT_EQ(table->numberOfRowsInSection(1), 0);
    // Section 0 takes 44 + 88 + 44 = 176 points, and so do the first three rows of section 2,
    // which puts row 3 at 352. Row 1 of section 2 keeps its 88 points even though it has no cell.
    EXPECT_EQ(table->rectForRowAtIndexPath({2, 3}), (Rect{0, 176 + 176, 375, 44})) << "NaN became rowHeight";
    EXPECT_EQ(table->cellForRowAtIndexPath({2, 1}), nullptr);
    EXPECT_NE(table->cellForRowAtIndexPath({2, 2}), nullptr) << "the rows after the missing cell are shown";
    std::vector<std::string> expected = {"the data source gave -3 rows for section 1",
                                         "refused the row height nan at [2, 3]",
                                         "the data source gave no cell for the row [2, 1]"};
    // Stops here on a different count, because the loop below indexes both lists together.
    ASSERT_EQ(logLines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(logLines[i].find(expected[i]), std::string::npos) << logLines[i];
    user.flush();
    EXPECT_EQ(logLines.size(), expected.size())
        << "a missing cell is asked for once per reload, not every frame";
}

TEST_F(TableViewTest, TapsSelectAndDeselectWithDelegateCalls) {
    user.flush();
    rows->log.clear();
    EXPECT_TRUE(user.tap(testing::byText("Row 0.3")));
    EXPECT_TRUE(user.tap(testing::byText("Row 0.5")));
    // The second tap asks about the new row first, then deselects the old one, and reports the new
    // selection last.
    EXPECT_EQ(rows->log,
              (std::vector<std::string>{"willSelect [0, 3]", "didSelect [0, 3]", "willSelect [0, 5]",
                                        "willDeselect [0, 3]", "didDeselect [0, 3]", "didSelect [0, 5]"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 5}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 5})->isSelected());
    rows->log.clear();
    table->deselectRowAtIndexPath({0, 5}, true);
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 5})->isSelected());
    EXPECT_TRUE(rows->log.empty()) << "deselecting from code calls no delegate";
}

TEST_F(TableViewTest, AFlickGlidesToRestOnTheClockAndSelectsNothing) {
    user.flush();
    rows->log.clear();
    // Up 300 points in 0.1 s: 3000 points per second.
    user.touchDown(1, {180, 500});
    // Six moves of 50 points, one per 60 Hz frame, give the release its speed; moving the clock
    // between them matters because speed is distance over time.
    for (int i = 1; i <= 6; ++i) {
        user.step(1.0 / 60);
        user.touchMove(1, {180, 500.0 - 50 * i});
    }
    user.touchUp(1);
    EXPECT_TRUE(table->isDecelerating());
    double atLift = table->contentOffset().y;
    // The sum comes to 300: by the time of the lift the content has followed the finger's whole
    // travel.
    EXPECT_DOUBLE_EQ(atLift, 300 - 10 /* the drag threshold */ + 10);
    user.step(5);
    EXPECT_FALSE(table->isDecelerating());
    double glide = table->contentOffset().y - atLift;
    // Speed falls to 0.998 of itself each millisecond, a decay rate k of about 2.002 per second,
    // so the glide covers 3000 / 2.002, about 1498.5 points. That ends near offset 1800, far from
    // the bottom edge, so no bounce disturbs the figure.
    EXPECT_NEAR(glide, 3000 / (-1000 * std::log(0.998)), 1) << "speed / k";
    EXPECT_EQ(rows->log.front(), "willBeginDragging");
    EXPECT_EQ(rows->log.back(), "didEndDecelerating");
    EXPECT_EQ(std::count(rows->log.begin(), rows->log.end(), "didEndDragging decelerate"), 1);
    // The touch began on a row, but once it became a drag it no longer counts as a tap.
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_TRUE(leftovers().empty()) << "nothing stays scheduled once the list rests";

    // Pulled down past the top and let go: back to 0.
    table->setContentOffset({0, 0});
    user.touchDown(1, {180, 300});
    user.touchMove(1, {180, 320});
    user.touchMove(1, {180, 420});
    // The finger went down 20 and then 100 points, so the offset is -120 / 2 = -60.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, -(20 + 100) / 2.0)
        << "beyond the edge the content follows at half speed";
    user.step(1);
    user.touchUp(1);
    // Checked on both sides of the 0.3 s return: at 0.25 s the content is still past the edge, at
    // 0.35 s it rests exactly on it.
    user.step(0.25);
    EXPECT_LT(table->contentOffset().y, 0);
    user.step(0.1);
    EXPECT_EQ(table->contentOffset().y, 0) << "back at the edge after 0.3 s";
}

TEST_F(TableViewTest, UpdatesAreRecordedAndInconsistentOnesReload) {
    rows->counts = {5};
    user.flush();
    table->selectRowAtIndexPath(IndexPath{0, 3}, false, TableViewScrollPosition::None);
    // The new count has to be in place before the insert, because the table checks it against the
    // old one: 5 + 1 = 6.
    rows->counts = {6};
    table->insertRowsAtIndexPaths({{0, 1}}, TableViewRowAnimation::Fade);
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 4})) << "the selection follows its row";
    table->beginUpdates();
    rows->counts = {4};
    // Both paths use the numbering from before the update, so row 4 is the selected row even
    // though row 0 goes too. The batch is consistent: 6 - 2 = 4.
    table->deleteRowsAtIndexPaths({{0, 0}, {0, 4}}, TableViewRowAnimation::Left);
    table->endUpdates();
    EXPECT_FALSE(table->indexPathForSelectedRow()) << "the selected row was deleted";
    // The batch leaves one record for its two deleted rows, after the record of the insert.
    ASSERT_EQ(table->updateRecords().size(), 2u);
    EXPECT_EQ(table->updateRecords()[1].kind, TableUpdate::Kind::DeleteRows);
    EXPECT_EQ(toString(table->updateRecords()[1].animation), std::string("left"));
    EXPECT_TRUE(logLines.empty());

    rows->counts = {9};  // the data source disagrees with the update
    // Four rows plus one inserted should give 5, not 9, so the update is refused with a log line
    // and the table reloads. All 9 rows fit on the screen at 44 points each.
    table->insertRowsAtIndexPaths({{0, 0}}, TableViewRowAnimation::Automatic);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("invalid update in section 0: 9 rows after it, 4 before"), std::string::npos)
        << logLines[0];
    user.flush();
    EXPECT_EQ(table->visibleCells().size(), 9u) << "the table goes on with what the data source says";
}

// A value cell's detail text ends 10 points before its accessory, a built-in mark or a view of
// one's own ("HDMI 1080p 60Hz" never touching its "›"), and the accessory keeps 15 points from the
// right edge.
TEST_F(TableViewTest, AValueCellsDetailKeepsAGapBeforeItsAccessory) {
    for (bool ownView : {false, true}) {
        auto cell = TableViewCell::make(TableViewCellStyle::Value1, "Value");
        cell->setFrame({0, 0, 375, 50});
        cell->textLabel()->setText("视频输出");
        cell->detailTextLabel()->setText("HDMI 1080p 60Hz");
        if (ownView)
            cell->setAccessoryView(View::make({0, 0, 8, 13}));
        else
            cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        cell->layoutIfNeeded();
        // The label's bounds are converted to the cell's coordinates, so the comparison holds
        // whichever view inside the cell contains the label.
        const Rect detail = cell->detailTextLabel()->convertRectTo(cell->detailTextLabel()->bounds(), cell);
        // Both variants put the mark's left edge at 375 - 15 - 8 = 352, so the detail has to end
        // at 342.
        const double mark = ownView ? cell->accessoryView()->frame().minX() : 375 - 15 - 8;
        EXPECT_EQ(detail.maxX(), mark - 10) << (ownView ? "own view" : "built-in");
        if (ownView) {
            EXPECT_EQ(cell->accessoryView()->frame().maxX(), 375 - 15);
        }
    }
}

// A value cell's title keeps its room beside a long detail, which ends in "…" instead; only a title
// that would leave the detail less than a third of the row gives way.
TEST_F(TableViewTest, AValueCellsTitleKeepsItsRoomBesideALongDetail) {
    struct Case {
        std::string title, detail;
        bool titleWhole, detailWhole;
    };
    const std::string longName = "客厅里的那台游戏机是我们全家的宝贝";  // 16 ideographs
    // In turn: a long detail is cut, two short texts both fit, two long texts are both cut, and an
    // empty detail takes nothing from the title.
    for (const auto& c : {Case{"Quendle名称", longName, true, false}, Case{"Quendle名称", "Player", true, true},
                          Case{longName + longName, longName, false, false}, Case{"Quendle名称", "", true, true}}) {
        SCOPED_TRACE(c.title + " / " + c.detail);
        auto cell = TableViewCell::make(TableViewCellStyle::Value1, "Value");
        cell->setFrame({0, 0, 320, 50});
        // One fixed font for both labels keeps the widths independent of the style's own fonts.
        for (auto* label : {cell->textLabel().get(), cell->detailTextLabel().get()}) label->setFont(graphics::Font::systemFont(16));
        cell->textLabel()->setText(c.title);
        cell->detailTextLabel()->setText(c.detail);
        cell->layoutIfNeeded();
        const Rect title = cell->textLabel()->frame(), detail = cell->detailTextLabel()->frame();
        // A label counts as whole when its frame is at least as wide as the size it asks for by
        // itself.
        EXPECT_EQ(title.size.width >= cell->textLabel()->sizeThatFits({0, 0}).width, c.titleWhole);
        EXPECT_EQ(detail.size.width >= cell->detailTextLabel()->sizeThatFits({0, 0}).width, c.detailWhole);
        if (!c.detail.empty()) {
            EXPECT_LE(title.maxX() + 6, detail.minX() + 1e-9);
            // The detail gets its full width or, if that is more, at least a third of the row
            // inside its 15-point margins: floor(290 / 3) = 96 points.
            EXPECT_GE(detail.size.width,
                      std::min(cell->detailTextLabel()->sizeThatFits({0, 0}).width, std::floor((320 - 30) / 3.0)));
        }
        EXPECT_LE(detail.maxX(), 320 - 15);
    }
}

TEST_F(TableViewTest, AlertButtonsByIndexAndRecords) {
    struct Clicks : AlertViewDelegate {
        std::vector<std::string> log;
        void clickedButtonAtIndex(AlertView&, int64_t i) override {
            log.push_back("clicked " + std::to_string(i));
        }
        void didDismissWithButtonIndex(AlertView&, int64_t i) override {
            log.push_back("dismissed " + std::to_string(i));
        }
    };
    auto clicks = std::make_shared<Clicks>();
    auto alert = AlertView::make("Unpair?", "The box forgets this phone.", clicks, "Cancel", {"OK"});
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    alert->show();
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
    EXPECT_TRUE(user.tap(testing::byText("OK")));
    // The click is reported before the dismissal, both with index 1, since Cancel takes index 0
    // and the other buttons follow.
    EXPECT_EQ(clicks->log, (std::vector<std::string>{"clicked 1", "dismissed 1"}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(window->isKeyWindow()) << "the key window comes back";
    auto history = AlertView::history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].buttons, (std::vector<std::string>{"Cancel", "OK"}));
    EXPECT_EQ(history[0].dismissedWith, 1);
    EXPECT_FALSE(history[0].visible);

    auto left = AlertView::make("Still here", "", {}, "OK");
    left->show();
    // An alert that is still up is reported by its title, so a test that forgets to dismiss one
    // can be traced.
    EXPECT_EQ(testing::controlsLeftovers(), "alert \"Still here\" still shown");
    left->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(testing::controlsLeftovers(), "");
}

}  // namespace
}  // namespace platform::ui
