// Scrolling a 1,000-row list by one screen (the rows that come in are asked of the data source and
// take cells from the reuse pool, the rows that leave give theirs back), against laying out the
// same number of cells alone: configure, frame, lay out. Goal: scrolling costs at most 1.5 times
// the cells alone, with no allocation per step once the pool is warm (counted by replacing
// operator new). The list scrolls in one step (Arg 1) and in ten frames of a tenth of a screen
// (Arg 10): each frame's layout pass also walks the cells that stay on screen.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/ui/controls/TableView.h"

namespace {
std::atomic<size_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC takes free() in a replaced operator delete for a mismatch with operator new, where inlined
// library code pairs them; both sides here are malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace platform::ui;

namespace {

constexpr int64_t kRows = 1000;
constexpr double kScreen = 667;

// Short texts (within the string's inline buffer), made once: the data source allocates nothing.
std::vector<std::string> makeTexts() {
    std::vector<std::string> t;
    for (int64_t r = 0; r < kRows; ++r) t.push_back("Row " + std::to_string(r));
    return t;
}

void configure(TableViewCell& cell, const std::string& text) { cell.textLabel()->setText(text); }

class Rows : public TableViewDataSource {
public:
    std::vector<std::string> texts = makeTexts();
    int64_t numberOfRowsInSection(TableView&, int64_t) override { return kRows; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Row", ip);
        configure(*cell, texts[static_cast<size_t>(ip.row)]);
        return cell;
    }
};

struct ListFixture {
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TableView> table = TableView::make({0, 0, 375, kScreen});
    double offset = 0;

    int stepsPerScreen;

    explicit ListFixture(int steps) : stepsPerScreen(steps) {
        table->registerCellFactory("Row", [](const std::string& id) {
            return TableViewCell::make(TableViewCellStyle::Default, id);
        });
        table->setDataSource(rows);
        table->layoutIfNeeded();
        // Warm-up: once down the whole list and back, so the pool and every buffer reach their size.
        for (double y = 0; y <= 44.0 * kRows - kScreen; y += kScreen / 10) scrollTo(y);
        scrollTo(0);
    }
    void scrollTo(double y) {
        table->setContentOffset({0, y});
        table->layoutIfNeeded();
    }
    // One screen further, wrapping round at the end.
    void scrollOneScreen() {
        for (int i = 0; i < stepsPerScreen; ++i) {
            offset += kScreen / stepsPerScreen;
            if (offset > 44.0 * kRows - kScreen) offset = 0;
            scrollTo(offset);
        }
    }
};

void BM_ScrollListByAScreen(benchmark::State& state) {
    ListFixture list(static_cast<int>(state.range(0)));
    size_t steps = 0;
    size_t before = gAllocations.load();
    for (auto _ : state) {
        list.scrollOneScreen();
        steps += static_cast<size_t>(list.stepsPerScreen);
    }
    state.counters["allocs_per_step"] =
        static_cast<double>(gAllocations.load() - before) / static_cast<double>(steps);
}
BENCHMARK(BM_ScrollListByAScreen)->Arg(1)->Arg(10);

// The same work without the list: the rows of one screen (15 come in per screen of 44-point rows)
// configured, framed and laid out in pre-made cells (a step is one cell here).
void BM_LayOutTheSameCellsAlone(benchmark::State& state) {
    auto texts = makeTexts();
    const size_t perScreen = static_cast<size_t>(kScreen / 44);
    std::vector<std::shared_ptr<TableViewCell>> cells;
    for (size_t i = 0; i < perScreen + 2; ++i)
        cells.push_back(TableViewCell::make(TableViewCellStyle::Default, "Row"));
    size_t row = 0;
    size_t steps = 0;
    size_t before = gAllocations.load();
    for (auto _ : state) {
        for (size_t i = 0; i < perScreen; ++i, row = (row + 1) % texts.size()) {
            auto& cell = cells[row % cells.size()];
            configure(*cell, texts[row]);
            cell->setFrame({0, 44.0 * static_cast<double>(row % 16), 375, 44});
            cell->setNeedsLayout();
            cell->layoutIfNeeded();
        }
        steps += perScreen;
    }
    state.counters["allocs_per_step"] =
        static_cast<double>(gAllocations.load() - before) / static_cast<double>(steps);
}
BENCHMARK(BM_LayOutTheSameCellsAlone);

}  // namespace

BENCHMARK_MAIN();
