// Re-solving a 200-item screen after a rotation (edit variables, dual simplex) against solving the
// same screen from scratch, in one run. Goal: the re-solve costs at most 0.2 of the fresh solve and
// under 2 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Window.h"
#include "platform/ui/layout/BasicLayoutItem.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/layout/ViewLayout.h"
#include "platform/ui/layout/VisualFormat.h"

using namespace platform::ui;

namespace {

// 50 rows of 4 tiles: equal widths across the screen with standard spacing, each row below the one
// before; the first tile of a row has a fixed height, the others an intrinsic height and their
// tops on the first's. 650 constraints plus 300 from intrinsic heights (hugging and resistance).
struct BenchScreen {
    std::shared_ptr<BasicLayoutItem> root = BasicLayoutItem::make("root", Rect(0, 0, 375, 667), true);
    size_t constraintCount = 0;

    BenchScreen() {
        LayoutViews views;
        std::string previous;
        for (int row = 0; row < 50; ++row) {
            std::string n[4];
            for (int col = 0; col < 4; ++col) {
                n[col] = "t" + std::to_string(row) + "_" + std::to_string(col);
                auto item = BasicLayoutItem::make(n[col]);
                if (col) item->setIntrinsicContentSize(Size{kLayoutNoIntrinsicMetric, 20.0 + col});
                root->addChild(item);
                views[n[col]] = item;
            }
            add("H:|-[" + n[0] + "]-[" + n[1] + "(==" + n[0] + ")]-[" + n[2] + "(==" + n[0] + ")]-[" + n[3] +
                    "(==" + n[0] + ")]-|",
                views);
            add(previous.empty() ? "V:|-[" + n[0] + "(==24)]" : "V:[" + previous + "]-[" + n[0] + "(==24)]", views);
            for (int col = 1; col < 4; ++col) {
                auto c = LayoutConstraint::make(views[n[col]], LayoutAttribute::Top, LayoutRelation::Equal,
                                                views[n[0]], LayoutAttribute::Top);
                root->addConstraint(c);
                ++constraintCount;
            }
            previous = n[0];
        }
    }
    void add(const std::string& format, const LayoutViews& views) {
        auto list = constraintsWithVisualFormat(format, LayoutFormatOptions::None, {}, views);
        constraintCount += list.size();
        root->addConstraints(list);
    }
    void rotate() {
        Rect f = root->layoutFrame();
        root->setLayoutFrame(Rect(0, 0, f.size.height, f.size.width));
    }
};

void BM_RotationResolve(benchmark::State& state) {
    BenchScreen screen;
    LayoutEngine engine(*screen.root);
    engine.layout();
    for (auto _ : state) {
        screen.rotate();
        engine.layout();
    }
    state.counters["constraints"] = static_cast<double>(screen.constraintCount);
    state.counters["solverConstraints"] = static_cast<double>(engine.solver().constraintCount());
    state.counters["fullSyncs"] = static_cast<double>(engine.stats().fullSyncs);
}
BENCHMARK(BM_RotationResolve)->Unit(benchmark::kMicrosecond);

void BM_FreshSolve(benchmark::State& state) {
    BenchScreen screen;
    for (auto _ : state) {
        screen.rotate();
        LayoutEngine engine(*screen.root);
        engine.layout();
        benchmark::DoNotOptimize(engine.participatingItemCount());
    }
}
BENCHMARK(BM_FreshSolve)->Unit(benchmark::kMicrosecond);

// The solver alone: the two suggestions of a rotation and reading the values back.
void BM_RotationSuggestOnly(benchmark::State& state) {
    BenchScreen screen;
    LayoutEngine engine(*screen.root);
    engine.layout();
    for (auto _ : state) {
        screen.rotate();
        engine.update();
    }
}
BENCHMARK(BM_RotationSuggestOnly)->Unit(benchmark::kMicrosecond);

// The same screen built from views in a window: the window's layout pass after a rotation, and a
// fresh engine over the same tree.
struct ViewScreen {
    std::shared_ptr<Window> window = Window::make({0, 0, 375, 667});
    ViewScreen() {
        installViewLayout();
        ViewDictionary views;
        std::string previous;
        for (int row = 0; row < 50; ++row) {
            std::string n[4];
            for (int col = 0; col < 4; ++col) {
                n[col] = "t" + std::to_string(row) + "_" + std::to_string(col);
                auto v = View::make();
                v->setTranslatesAutoresizingMaskIntoConstraints(false);
                window->addSubview(v);
                views[n[col]] = v;
            }
            addConstraints(*window, constraintsWithVisualFormat("H:|-[" + n[0] + "]-[" + n[1] + "(==" + n[0] + ")]-[" +
                                                                    n[2] + "(==" + n[0] + ")]-[" + n[3] + "(==" +
                                                                    n[0] + ")]-|",
                                                                LayoutFormatOptions::AlignAllTop |
                                                                    LayoutFormatOptions::AlignAllBottom,
                                                                {}, views));
            addConstraints(*window, constraintsWithVisualFormat(previous.empty()
                                                                    ? "V:|-[" + n[0] + "(==24)]"
                                                                    : "V:[" + previous + "]-[" + n[0] + "(==24)]",
                                                                LayoutFormatOptions::None, {}, views));
            previous = n[0];
        }
        window->layoutTree();
    }
    void rotate() {
        Rect f = window->frame();
        window->setFrame({0, 0, f.size.height, f.size.width});
    }
};

void BM_ViewRotationLayoutPass(benchmark::State& state) {
    ViewScreen screen;
    for (auto _ : state) {
        screen.rotate();
        screen.window->layoutTree();
    }
    state.counters["solverConstraints"] =
        static_cast<double>(layoutEngineFor(*screen.window).solver().constraintCount());
}
BENCHMARK(BM_ViewRotationLayoutPass)->Unit(benchmark::kMicrosecond);

void BM_ViewFreshSolve(benchmark::State& state) {
    ViewScreen screen;
    for (auto _ : state) {
        screen.rotate();
        LayoutEngine engine(layoutItem(*screen.window));
        engine.layout();
        benchmark::DoNotOptimize(engine.participatingItemCount());
    }
}
BENCHMARK(BM_ViewFreshSolve)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
