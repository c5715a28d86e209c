#include <gtest/gtest.h>
#include "platform/ui/layout/Solver.h"
using namespace platform::ui::layout;
TEST(Solver, Smoke) {
    Solver s;
    Variable x("x"), y("y");
    EXPECT_EQ(s.addConstraint(x + y == 100), SolverResult::Ok);
    EXPECT_EQ(s.addConstraint((x == 30) | strength::weak), SolverResult::Ok);
    s.updateVariables();
    EXPECT_DOUBLE_EQ(x.value(), 30);
    EXPECT_DOUBLE_EQ(y.value(), 70);
}
