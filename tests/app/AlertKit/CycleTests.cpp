// A thousand present-and-dismiss cycles leave nothing alive and cost at most three times a bare
// window showing and hiding the same views, measured in the same run: in the thread's CPU time and
// in alternating batches, so that neither a loaded machine nor a change of its load between the
// two decides the ratio.
#include <gtest/gtest.h>

#include "app/AlertKit/RVAlertView.h"
#include "tests/app/AlertKit/AlertKitTestSupport.h"
#include "tests/support/ThreadCPUTime.h"

namespace quendle::testing {
namespace {

class CycleTest : public AlertKitTest {};

TEST_F(CycleTest, AThousandCyclesLeaveNothingAliveAndCostLittleMoreThanABareWindow) {
    constexpr int kCycles = 1000;
    std::vector<std::weak_ptr<platform::Object>> alive;

    auto bare = [&] {
        auto window = platform::ui::Window::make();
        auto root = platform::ui::View::make(window->bounds());
        auto card = RVAlertView::make({}, "Title", "Message");
        card->setTranslatesAutoresizingMaskIntoConstraints(false);
        card->addTextFieldWithConfigurationHandler(nullptr);
        card->addAction(RVAlertAction::actionWithTitle("Cancel", 1));
        card->addAction(RVAlertAction::actionWithTitle("OK", 0));
        root->addSubview(card);
        constrainEquallyToSuperview(*card);
        window->addSubview(root);
        window->setHidden(false);
        window->layoutTree();
        window->setHidden(true);
        alive.push_back(window);
        alive.push_back(card);
    };
    auto cycle = [&] {
        auto alert = standardAlertStyledAlertControllerWithIndicatorType(4, "Title", "Message");
        alert->addTextFieldWithConfigurationHandler(nullptr);
        addStandardAlertStyledActionWithTitle(*alert, "Cancel", 1);
        addStandardAlertStyledActionWithTitle(*alert, "OK", 0);
        alert->presentOnViewController(root_, false);
        RVAlertWindowManager::sharedManager()->windows().back()->layoutTree();
        alert->dismissFromPresentingViewControllerAnimated(false);
        alive.push_back(alert);
        alive.push_back(alert->alertView());
    };

    for (int i = 0; i < 20; ++i) {  // warm-up
        bare();
        cycle();
    }
    double bareTime = 0, cycleTime = 0;
    constexpr int kBatch = 50;
    for (int done = 0; done < kCycles; done += kBatch) {
        const double t0 = testsupport::threadCPUSeconds();
        for (int i = 0; i < kBatch; ++i) bare();
        const double t1 = testsupport::threadCPUSeconds();
        for (int i = 0; i < kBatch; ++i) cycle();
        bareTime += t1 - t0;
        cycleTime += testsupport::threadCPUSeconds() - t1;
    }
    user.flush();

    size_t left = 0;
    for (auto& w : alive) left += !w.expired();
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(RVAlertWindowManager::sharedManager()->windows().empty());
    EXPECT_EQ(countLine("dealloc called in RVAlertController"), kCycles + 20u);
    EXPECT_EQ(countLine("dealloc called in RVAlertWindow"), kCycles + 20u);
    RecordProperty("bare_ms_per_cycle", std::to_string(bareTime * 1000 / kCycles));
    RecordProperty("alert_ms_per_cycle", std::to_string(cycleTime * 1000 / kCycles));
    EXPECT_LE(cycleTime, 3 * bareTime) << "alert " << cycleTime * 1000 / kCycles << " ms a cycle, bare window "
                                       << bareTime * 1000 / kCycles << " ms";
    std::printf("alert %.3f ms a cycle, bare window %.3f ms (ratio %.2f)\n", cycleTime * 1000 / kCycles,
                bareTime * 1000 / kCycles, cycleTime / bareTime);
    lines_.clear();
}

// An action sheet lives in the presenting screen's window, which outlives it: however often it
// comes and goes, that window's layout solver keeps the size of what is on screen.
TEST_F(CycleTest, SheetsComingAndGoingLeaveTheScreensSolverAsLargeAsBefore) {
    auto cycle = [&] {
        auto sheet = standardActionSheetStyledAlertController();
        for (auto title : {"Restart the box", "Restore factory settings", "Cancel"})
            addStandardActionSheetStyledActionWithTitle(*sheet, title);
        sheet->presentOnViewController(root_, false);
        user.flush();
        sheet->dismissFromPresentingViewControllerAnimated(false);
        user.flush();
    };
    cycle();
    auto& solver = platform::ui::layoutEngineFor(*mainWindow()).solver();
    const size_t symbols = solver.symbolCapacity(), rows = solver.rowCount();
    for (int i = 0; i < 300; ++i) cycle();
    EXPECT_EQ(solver.symbolCapacity(), symbols);
    EXPECT_EQ(solver.rowCount(), rows);
    lines_.clear();
}

}  // namespace
}  // namespace quendle::testing
