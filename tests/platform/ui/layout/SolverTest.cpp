// The constraint solver on its own: strengths, broken required constraints, refused values, edit
// variables against solving from scratch, determinism, and a differential run against
// python3-kiwisolver on generated systems with unique optima.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/layout/Solver.h"
#include "tests/platform/ui/layout/LogCapture.h"
#include "tests/support/TestPaths.h"

using namespace platform::ui::layout;

TEST(Strength, TiersAndPriorities) {
    EXPECT_DOUBLE_EQ(strength::create(1, 0, 0), 1e6);
    EXPECT_DOUBLE_EQ(strength::create(0, 2, 0, 3), 6e3);
    EXPECT_DOUBLE_EQ(strength::create(5000, 0, 0), 1e9);  // each part clipped to 1000
    EXPECT_TRUE(strength::isRequired(strength::fromPriority(1000)));
    EXPECT_TRUE(strength::isRequired(strength::fromPriority(NAN)));
    EXPECT_FALSE(strength::isRequired(strength::fromPriority(999)));
    EXPECT_DOUBLE_EQ(strength::tierFromPriority(750), 750);
    EXPECT_DOUBLE_EQ(strength::tierFromPriority(0.5), 1);
    EXPECT_LT(strength::tierFromPriority(999.5), strength::editTier);
}

// A higher tier is never outweighed by a lower one, however many constraints or however large
// their errors; within one tier the weighted errors add up. The same in both directions of
// every relation, and through suggestions and constant moves (dual simplex).
TEST(Solver, TiersAreStrictAndWeightsAddUpWithinATier) {
    struct Case {
        const char* name;
        double oneTier, manyTier;
        int many;
        double expected;  // x: 100 wanted once at oneTier, 50 wanted `many` times at manyTier
    };
    const Case cases[] = {
        {"751 beats two at 750", 751, 750, 2, 100},
        {"751 beats a hundred at 750", 751, 750, 100, 100},
        {"751.5 beats ten at 751", 751.5, 751, 10, 100},
        {"two at 750 beat one at 750", 750, 750, 2, 50},
        {"one at 250 loses to one at 251", 250, 251, 1, 50},
    };
    for (const Case& c : cases) {
        Solver s;
        Variable x("x");
        ASSERT_EQ(s.addConstraint(Constraint(x - 100, RelationalOperator::Equal, 1.0, c.oneTier)), SolverResult::Ok);
        for (int i = 0; i < c.many; ++i)
            ASSERT_EQ(s.addConstraint(Constraint(x - 50, RelationalOperator::Equal, 1.0, c.manyTier)),
                      SolverResult::Ok);
        s.updateVariables();
        EXPECT_DOUBLE_EQ(x.value(), c.expected) << c.name;
    }
    // Inequalities and an edit variable: a large error in a low tier is still worth less than a
    // small one above it, whichever way the suggestion moves.
    Solver s;
    Variable x("x"), y("y");
    ASSERT_EQ(s.addConstraint(Constraint(x, RelationalOperator::Equal, 1.0, 1)), SolverResult::Ok);
    ASSERT_EQ(s.addConstraint(Constraint(x - y, RelationalOperator::LessOrEqual, 1.0, 751)), SolverResult::Ok);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(s.addConstraint(Constraint(x - 1000, RelationalOperator::GreaterOrEqual, 1.0, 750)),
                  SolverResult::Ok);
    ASSERT_EQ(s.addEditVariable(y, 1.0, 1000), SolverResult::Ok);
    for (double value : {10.0, 2000.0, -40.0}) {
        ASSERT_EQ(s.suggestValue(y, value), SolverResult::Ok);
        s.updateVariables();
        EXPECT_DOUBLE_EQ(y.value(), value);
        EXPECT_DOUBLE_EQ(x.value(), std::min(value, 1000.0)) << "suggested " << value;
    }
    EXPECT_EQ(s.tierCount(), 4u);
}

// A long-lived solver that keeps adding and removing constraints keeps its tables at the size of
// the live system: symbols of removed constraints and forgotten variables are given out again,
// and tiers go with their last constraint. The answers stay those of a fresh solver.
TEST(Solver, AddRemoveCyclesKeepTheTablesAtTheSizeOfTheLiveSystem) {
    Solver s;
    std::vector<Variable> base;
    for (int i = 0; i < 8; ++i) base.emplace_back("b" + std::to_string(i));
    ASSERT_EQ(s.addConstraint(base[0] == 0), SolverResult::Ok);
    for (int i = 1; i < 8; ++i) {
        ASSERT_EQ(s.addConstraint(base[i] >= base[i - 1] + 10), SolverResult::Ok);
        ASSERT_EQ(s.addConstraint(Constraint(base[i] - 12 * i, RelationalOperator::Equal, 1.0, 500)), SolverResult::Ok);
    }
    Variable width("width");
    ASSERT_EQ(s.addEditVariable(width, 1.0, 1000), SolverResult::Ok);
    ASSERT_EQ(s.suggestValue(width, 320), SolverResult::Ok);
    // One cycle: a transient item (new variables) placed against the base at several tiers, with
    // one conflicting required constraint that breaks, then taken away again.
    auto cycle = [&](int k) {
        Variable left("t.left"), w("t.width");
        std::vector<Constraint> added{
            left == base[k % 8] + 4,
            Constraint(w - 100, RelationalOperator::Equal, 1.0, 750),
            Constraint(left + w - width, RelationalOperator::LessOrEqual, 1.0, 999),
            w >= 20,
        };
        for (auto& c : added) EXPECT_EQ(s.addConstraint(c), SolverResult::Ok);
        s.clearBrokenConstraints();
        EXPECT_EQ(s.addConstraint(w <= 10), SolverResult::UnsatisfiableConstraint);
        s.updateVariables();
        double expected = std::min(100.0, 320.0 - left.value());
        EXPECT_NEAR(w.value(), expected, 1e-9);
        for (auto& c : added) EXPECT_EQ(s.removeConstraint(c), SolverResult::Ok);
    };
    cycle(0);
    const size_t symbols = s.symbolCapacity(), rows = s.rowCount(), tiers = s.tierCount();
    for (int k = 1; k < 2000; ++k) cycle(k);
    EXPECT_EQ(s.symbolCapacity(), symbols);
    EXPECT_EQ(s.rowCount(), rows);
    EXPECT_EQ(s.tierCount(), tiers);
    s.updateVariables();
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(base[i].value(), 12 * i, 1e-9) << i;
}

TEST(Solver, StrongerPreferenceWinsAndRequiredHolds) {
    Solver s;
    Variable x("x"), y("y");
    ASSERT_EQ(s.addConstraint(x + y == 100), SolverResult::Ok);
    ASSERT_EQ(s.addConstraint((x == 30) | strength::weak), SolverResult::Ok);
    ASSERT_EQ(s.addConstraint((x == 60) | strength::medium), SolverResult::Ok);
    ASSERT_EQ(s.addConstraint((y >= 50) | strength::strong), SolverResult::Ok);
    s.updateVariables();
    EXPECT_DOUBLE_EQ(x.value(), 50);  // medium wants 60, strong caps x at 50
    EXPECT_DOUBLE_EQ(y.value(), 50);
    ASSERT_EQ(s.removeConstraint((y >= 50)), SolverResult::UnknownConstraint);
}

TEST(Solver, UnsatisfiableRequiredConstraintIsBrokenRecordedAndLogged) {
    LogCapture log;
    Solver s;
    Variable x("x"), y("y");
    ASSERT_EQ(s.addConstraint(x >= 10), SolverResult::Ok);
    ASSERT_EQ(s.addConstraint(y == x + 5), SolverResult::Ok);
    ASSERT_EQ(s.addConstraint((x == 40) | strength::weak), SolverResult::Ok);
    Constraint bad = x <= 5;
    bad.setDescription("x at most 5");
    EXPECT_EQ(s.addConstraint(bad), SolverResult::UnsatisfiableConstraint);
    Constraint bad2 = y == 2;  // only dummies left after substitution, non-zero constant
    EXPECT_EQ(s.addConstraint(bad2), SolverResult::UnsatisfiableConstraint);
    ASSERT_EQ(s.brokenConstraints().size(), 2u);
    EXPECT_EQ(s.brokenConstraints()[0].description, "x at most 5");
    EXPECT_TRUE(s.brokenConstraints()[0].constraint == bad);
    EXPECT_TRUE(log.contains("Unable to simultaneously satisfy constraints; breaking x at most 5"));
    EXPECT_FALSE(s.hasConstraint(bad));
    // The rest is solved as if the broken ones had never been offered.
    s.updateVariables();
    EXPECT_DOUBLE_EQ(x.value(), 40);
    EXPECT_DOUBLE_EQ(y.value(), 45);
    EXPECT_EQ(s.constraintCount(), 3u);
}

TEST(Solver, NonFiniteValuesAreRefusedWithALogLine) {
    LogCapture log;
    Solver s;
    Variable x("x");
    EXPECT_EQ(s.addConstraint(x == std::numeric_limits<double>::infinity()), SolverResult::NonFiniteValue);
    EXPECT_EQ(s.addConstraint(x * NAN == 3), SolverResult::NonFiniteValue);
    Constraint c = (x == 3) | strength::medium;
    ASSERT_EQ(s.addConstraint(c), SolverResult::Ok);
    EXPECT_EQ(s.setConstant(c, NAN), SolverResult::NonFiniteValue);
    ASSERT_EQ(s.addEditVariable(x, strength::strong), SolverResult::Ok);
    EXPECT_EQ(s.suggestValue(x, -INFINITY), SolverResult::NonFiniteValue);
    EXPECT_EQ(log.lines.size(), 4u);
    EXPECT_TRUE(log.contains("not finite"));
    EXPECT_EQ(s.constraintCount(), 2u);  // c and the edit
    ASSERT_EQ(s.suggestValue(x, 8), SolverResult::Ok);
    s.updateVariables();
    EXPECT_DOUBLE_EQ(x.value(), 8);
}

TEST(Solver, CallErrorsAreAnswers) {
    Solver s;
    Variable x("x");
    Constraint c = x == 1;
    EXPECT_EQ(s.addConstraint(c), SolverResult::Ok);
    EXPECT_EQ(s.addConstraint(c), SolverResult::DuplicateConstraint);
    EXPECT_EQ(s.removeConstraint(x == 1), SolverResult::UnknownConstraint);
    EXPECT_EQ(s.addEditVariable(x, strength::required), SolverResult::BadRequiredStrength);
    EXPECT_EQ(s.suggestValue(x, 1), SolverResult::UnknownEditVariable);
    EXPECT_EQ(s.addEditVariable(x, strength::weak), SolverResult::Ok);
    EXPECT_EQ(s.addEditVariable(x, strength::weak), SolverResult::DuplicateEditVariable);
    EXPECT_EQ(s.removeEditVariable(x), SolverResult::Ok);
    EXPECT_EQ(s.removeEditVariable(x), SolverResult::UnknownEditVariable);
    EXPECT_EQ(s.removeConstraint(c), SolverResult::Ok);
    EXPECT_EQ(s.rowCount(), 0u);  // nothing left behind
}

// A chain of boxes across a width: the same values whether the width is suggested (dual simplex)
// or built in from the start; constant moves in place match too.
TEST(Solver, SuggestionsAndConstantMovesMatchSolvingFromScratch) {
    const int n = 12;
    auto build = [&](Solver& s, std::vector<Variable>& left, std::vector<Variable>& width, const Variable& total,
                     double gap) {
        left.clear();
        width.clear();
        std::vector<Constraint> gaps;
        for (int i = 0; i < n; ++i) {
            left.emplace_back("l" + std::to_string(i));
            width.emplace_back("w" + std::to_string(i));
        }
        s.addConstraint(left[0] == 0);
        for (int i = 0; i < n; ++i) {
            s.addConstraint(width[i] >= 10);
            s.addConstraint(((width[i] == 40 + i) | strength::fromPriority(250 + i)).withTier(250 + i));
            if (i) {
                Constraint g =
                    ((left[i] == left[i - 1] + width[i - 1] + gap) | strength::fromPriority(700)).withTier(700);
                s.addConstraint(g);
                gaps.push_back(g);
            }
        }
        s.addConstraint(left[n - 1] + width[n - 1] == total);
        return gaps;
    };
    Solver incremental;
    std::vector<Variable> l1, w1, l2, w2;
    Variable total1("total");
    auto gaps = build(incremental, l1, w1, total1, 8);
    ASSERT_EQ(incremental.addEditVariable(total1, strength::edit, strength::editTier), SolverResult::Ok);
    for (double width : {375.0, 667.0, 320.0, 414.0}) {
        ASSERT_EQ(incremental.suggestValue(total1, width), SolverResult::Ok);
        for (const auto& g : gaps) incremental.setConstant(g, -(width > 400 ? 12.0 : 8.0));
        incremental.updateVariables();

        Solver scratch;
        Variable total2("total");
        build(scratch, l2, w2, total2, width > 400 ? 12.0 : 8.0);
        scratch.addConstraint(total2 == width);
        scratch.updateVariables();
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(l1[i].value(), l2[i].value(), 1e-9) << "width " << width << " box " << i;
            EXPECT_NEAR(w1[i].value(), w2[i].value(), 1e-9) << "width " << width << " box " << i;
        }
    }
}

TEST(Solver, SameCallsGiveTheSameTableauEveryTime) {
    auto run = [] {
        Solver s;
        std::vector<Variable> v;
        for (int i = 0; i < 20; ++i) v.emplace_back("v" + std::to_string(i));
        for (int i = 1; i < 20; ++i) {
            s.addConstraint(v[i] >= v[i - 1] + 1);
            s.addConstraint((v[i] == 3 * i) | strength::weak);
        }
        s.addConstraint(v[0] == 0);
        s.addEditVariable(v[19], strength::strong);
        s.suggestValue(v[19], 70);
        return s.dump() + std::to_string(s.pivotCount());
    };
    EXPECT_EQ(run(), run());
}

// ------------------------------------------------------------------ differential run

namespace {

struct Oracle {
    std::string python;
    bool available() const { return !python.empty(); }
};

Oracle findOracle() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        std::string cmd = std::string(python) + " -c 'import kiwisolver' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return Oracle{python};
    }
    return Oracle{};
}

std::vector<std::vector<double>> runOracle(const Oracle& oracle, const std::string& script) {
    std::string input = testing::TempDir() + "/layout_oracle_input-" + std::to_string(getpid()) + ".txt";
    std::ofstream(input) << script;
    std::string cmd = oracle.python + " " + testsupport::testPath("LAYOUT_ORACLE_SCRIPT") + " < " + input;
    std::vector<std::vector<double>> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string text;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
    std::remove(input.c_str());
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string word;
        f >> word;
        if (word != "values") continue;
        std::vector<double> values;
        double v;
        while (f >> v) values.push_back(v);
        out.push_back(values);
    }
    return out;
}

// One generated system replayed on our solver while its script for the oracle is written.
struct GeneratedRun {
    std::string script;
    std::vector<std::vector<double>> values;  // ours, one entry per "solve"
};

GeneratedRun generate(std::mt19937& rng) {
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto integer = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    GeneratedRun run;
    std::ostringstream script;
    script.precision(17);
    Solver solver;
    int n = integer(3, 24);
    std::vector<Variable> vars;
    std::vector<double> point;  // a feasible point for the required constraints
    for (int i = 0; i < n; ++i) {
        vars.emplace_back("v" + std::to_string(i));
        point.push_back(integer(-100, 100));
    }
    script << "vars " << n << "\n";
    std::vector<std::pair<int, Constraint>> added;  // removable ones (not the preferences)
    int nextId = 0;
    auto add = [&](std::vector<std::pair<int, double>> terms, RelationalOperator op, double constant,
                   double strength, bool removable = true) {
        Expression e(constant);
        for (auto [i, c] : terms) e.terms.push_back(Term{vars[i], c});
        Constraint c(e, op, strength);
        ASSERT_EQ(solver.addConstraint(c), SolverResult::Ok);
        int id = nextId++;
        if (removable) added.emplace_back(id, c);
        script << "add " << id << " "
               << (op == RelationalOperator::LessOrEqual ? "le" : op == RelationalOperator::Equal ? "eq" : "ge") << " "
               << strength << " " << constant << " " << terms.size();
        for (auto [i, coeff] : terms) script << " " << i << " " << coeff;
        script << "\n";
    };
    auto randomTerms = [&](int k) {
        std::vector<std::pair<int, double>> t;
        for (int j = 0; j < k; ++j) {
            int c = integer(-3, 3);
            t.emplace_back(integer(0, n - 1), c == 0 ? 1 : c);
        }
        return t;
    };
    auto at = [&](const std::vector<std::pair<int, double>>& t) {
        double v = 0;
        for (auto [i, c] : t) v += c * point[i];
        return v;
    };
    auto solve = [&] {
        solver.updateVariables();
        std::vector<double> values;
        for (const auto& v : vars) values.push_back(v.value());
        run.values.push_back(values);
        script << "solve\n";
    };
    // Required constraints that hold at the point.
    int required = integer(0, n);
    for (int r = 0; r < required; ++r) {
        auto t = randomTerms(integer(1, 3));
        int kind = integer(0, 2);
        if (kind == 0) add(t, RelationalOperator::Equal, -at(t), strength::required);
        if (kind == 1) add(t, RelationalOperator::LessOrEqual, -at(t) - integer(0, 20), strength::required);
        if (kind == 2) add(t, RelationalOperator::GreaterOrEqual, -at(t) + integer(0, 20), strength::required);
    }
    // Preferences with distinct weights make the optimum unique.
    for (int i = 0; i < n; ++i) add({{i, 1}}, RelationalOperator::Equal, -integer(-150, 150), uniform(1, 1e5), false);
    int soft = integer(0, n);
    for (int r = 0; r < soft; ++r) {
        auto t = randomTerms(integer(1, 3));
        add(t, integer(0, 1) ? RelationalOperator::LessOrEqual : RelationalOperator::GreaterOrEqual,
            -integer(-100, 100), uniform(1, 1e5));
    }
    solve();
    // Edit variables, two rounds of suggestions.
    std::vector<int> edited;
    for (int k = integer(1, 3); k > 0; --k) {
        int i = integer(0, n - 1);
        if (std::find(edited.begin(), edited.end(), i) != edited.end()) continue;
        double st = uniform(1e5, 1e6);
        EXPECT_EQ(solver.addEditVariable(vars[i], st), SolverResult::Ok);
        script << "edit " << i << " " << st << "\n";
        edited.push_back(i);
    }
    for (int round = 0; round < 2; ++round) {
        for (int i : edited) {
            double value = integer(-200, 200);
            EXPECT_EQ(solver.suggestValue(vars[i], value), SolverResult::Ok);
            script << "suggest " << i << " " << value << "\n";
        }
        solve();
    }
    // Move the constants of some non-required constraints in place.
    std::vector<size_t> movable;
    for (size_t k = 0; k < added.size(); ++k)
        if (!strength::isRequired(added[k].second.strength())) movable.push_back(k);
    for (int k = integer(0, 3); k > 0 && !movable.empty(); --k) {
        auto& [id, c] = added[movable[integer(0, static_cast<int>(movable.size()) - 1)]];
        double constant = integer(-120, 120);
        EXPECT_EQ(solver.setConstant(c, constant), SolverResult::Ok);
        script << "change " << id << " " << constant << "\n";
    }
    solve();
    // Take some constraints away again (every variable keeps its preference, so the optimum stays
    // unique).
    for (int k = integer(1, 4); k > 0 && !added.empty(); --k) {
        size_t pick = integer(0, static_cast<int>(added.size()) - 1);
        EXPECT_EQ(solver.removeConstraint(added[pick].second), SolverResult::Ok);
        script << "remove " << added[pick].first << "\n";
        added.erase(added.begin() + pick);
    }
    solve();
    run.script = script.str();
    return run;
}

}  // namespace

TEST(SolverDifferential, MatchesKiwisolverOnGeneratedSystems) {
    Oracle oracle = findOracle();
    if (!oracle.available())
        GTEST_SKIP() << "python3-kiwisolver is not installed (scripts/setup.sh installs it); differential run skipped";
    std::mt19937 rng(20240611);
    // All systems go to the oracle in one script each, but one python run for the lot.
    const int systems = 300;
    std::vector<GeneratedRun> runs;
    for (int i = 0; i < systems; ++i) runs.push_back(generate(rng));
    // Concatenate: the oracle starts a new solver at each "vars" line.
    std::string all;
    for (const auto& r : runs) all += "reset\n" + r.script;
    auto theirs = runOracle(oracle, all);
    size_t expected = 0;
    for (const auto& r : runs) expected += r.values.size();
    ASSERT_EQ(theirs.size(), expected) << "the oracle answered a different number of solves";
    size_t k = 0;
    for (int i = 0; i < systems; ++i) {
        for (size_t s = 0; s < runs[i].values.size(); ++s, ++k) {
            const auto& ours = runs[i].values[s];
            ASSERT_EQ(ours.size(), theirs[k].size());
            for (size_t v = 0; v < ours.size(); ++v)
                ASSERT_NEAR(ours[v], theirs[k][v], 1e-6)
                    << "system " << i << " solve " << s << " variable v" << v << "\n" << runs[i].script;
        }
    }
}
