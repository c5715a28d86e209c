// Re-solving a 200-item screen after a rotation (edit variables, dual simplex) against solving the
// same screen from scratch, in one run. Goal: the re-solve costs at most 0.2 of the fresh solve and
// under 2 ms.
//
// A long-lived window whose content comes and goes (rows, sheets, panels): 20,000 add-and-remove
// cycles, the last 1000 against the first 1000 of the same window. Goal: at most 1.2, a solver
// whose cost follows what is on screen and not how long the window has lived.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"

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

// One cycle: a card with a label and a button placed under a header by constraints at several
// priorities, laid out, taken away and laid out again.
struct CycleWindow {
    std::shared_ptr<Window> window = Window::make({0, 0, 375, 667});
    std::shared_ptr<View> header = View::make();

    CycleWindow() {
        installViewLayout();
        header->setTranslatesAutoresizingMaskIntoConstraints(false);
        window->addSubview(header);
        ViewDictionary views{{"header", header}};
        addConstraints(*window, constraintsWithVisualFormat("H:|-[header]-|", LayoutFormatOptions::None, {}, views));
        addConstraints(*window,
                       constraintsWithVisualFormat("V:|-20-[header(==44)]", LayoutFormatOptions::None, {}, views));
        window->layoutTree();
    }
    void cycle() {
        auto card = View::make(), label = View::make(), button = View::make();
        for (auto& v : {card, label, button}) v->setTranslatesAutoresizingMaskIntoConstraints(false);
        window->addSubview(card);
        card->addSubview(label);
        card->addSubview(button);
        ViewDictionary views{{"header", header}, {"card", card}, {"label", label}, {"button", button}};
        addConstraints(*window, constraintsWithVisualFormat("H:|-[card]-|", LayoutFormatOptions::None, {}, views));
        addConstraints(*window,
                       constraintsWithVisualFormat("V:[header]-[card]|", LayoutFormatOptions::None, {}, views));
        addConstraints(*card, constraintsWithVisualFormat("H:|-[label(>=40@250)]-(>=8)-[button(==80@750)]-|",
                                                          LayoutFormatOptions::AlignAllTop, {}, views));
        addConstraints(*card, constraintsWithVisualFormat("V:|-[label(==21)]", LayoutFormatOptions::None, {}, views));
        addConstraints(*card,
                       constraintsWithVisualFormat("V:[button(==30@999)]", LayoutFormatOptions::None, {}, views));
        window->layoutTree();
        card->removeFromSuperview();
        window->layoutTree();
    }
};

// Milliseconds per 1000 cycles over the next `count` cycles: the median cycle, so that a moment of
// a busy machine does not count.
double millisPerThousand(CycleWindow& w, int count) {
    std::vector<double> samples;
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto start = bench_common::Clock::now();
        w.cycle();
        samples.push_back(bench_common::millisSince(start));
    }
    return bench_common::median(std::move(samples)) * 1000;
}

void BM_LongLivedWindowAddRemoveCycles(benchmark::State& state) {
    const int total = static_cast<int>(state.range(0)), span = 1000;
    for (auto _ : state) {
        CycleWindow w;
        for (int i = 0; i < 100; ++i) w.cycle();  // warm-up
        double first = millisPerThousand(w, span);
        for (int i = 0; i < total - 2 * span; ++i) w.cycle();
        double last = millisPerThousand(w, span);
        bench_common::reportRatio(state, last, first, 1.2);
        state.counters["symbols"] = static_cast<double>(layoutEngineFor(*w.window).solver().symbolCapacity());
    }
    state.SetLabel("ms per 1000 cycles, last against first");
}
BENCHMARK(BM_LongLivedWindowAddRemoveCycles)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
