/*
 * Adjusts platform layers, text fields, table views and cells through their setters, and defines a
 * label that rewraps to its own width. A table's animator and a cell's table have no field of
 * their own, so they are attached to the view under string keys. The cell spring joins the two:
 * the cell records its table, the table gets an animator on first need, and an older spring of
 * that cell goes before the new one is added.
 */
#include "app/Libraries/Extensions/UIKit+Small.h"

#include <algorithm>
#include <cmath>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "platform/core/Clock.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/controls/ImageView.h"

namespace quendle {

using namespace platform::ui;

std::shared_ptr<PreferredMaxLayoutWidthAdjustableLabel> PreferredMaxLayoutWidthAdjustableLabel::make(const Rect& frame) {
    return View::create<PreferredMaxLayoutWidthAdjustableLabel>(frame);
}

void PreferredMaxLayoutWidthAdjustableLabel::layoutSubviews() {
    Label::layoutSubviews();
    setPreferredMaxLayoutWidth(bounds().size.width);
}

void pauseLayerAnimation(Layer& layer) {
    // The layer's time must be read while it still runs. At speed 0 its local time is just the
    // time offset, so storing t there holds the animations at the current frame.
    double t = layer.convertTime(platform::Clock::mediaTime());
    layer.setSpeed(0);
    layer.setTimeOffset(t);
}

void resumeLayerAnimation(Layer& layer) {
    double paused = layer.timeOffset();
    layer.setSpeed(1.0);
    layer.setTimeOffset(0);
    // The begin time is cleared first because the conversion below takes it into account. Paused
    // at 10 and resumed at 25, the layer gets begin time 15, so its own time carries on from 25 -
    // 15 = 10.
    layer.setBeginTime(0);
    layer.setBeginTime(layer.convertTime(platform::Clock::mediaTime()) - paused);
}

namespace {

std::shared_ptr<View> padding(TextField& field, double width) {
    auto v = View::make({0, 0, width, field.bounds().size.height});
    v->setBackgroundColor(Color::clear());
    return v;
}

constexpr const char* kAnimatorKey = "attachmentBehaviorAnimator";
constexpr const char* kTableViewKey = "tableView";

}  // namespace

std::shared_ptr<View> makeLeftPadding(TextField& field, double width) {
    auto v = padding(field, width);
    field.setLeftView(v);
    field.setLeftViewMode(TextFieldViewMode::Always);
    return v;
}

std::shared_ptr<View> makeRightPadding(TextField& field, double width) {
    auto v = padding(field, width);
    field.setRightView(v);
    field.setRightViewMode(TextFieldViewMode::Always);
    return v;
}

void makePadding(TextField& field, double width) {
    makeLeftPadding(field, width);
    makeRightPadding(field, width);
}

void usingFontWithName(TextField& field, const std::string& fontName) {
    field.setFont(platform::graphics::Font::named(fontName, field.font().pointSize));
}

void scrollToBottom(TableView& table) {
    // Content 900 high in a frame of 600 scrolls to offset 300. Content that fits is left alone,
    // as the offset would be negative.
    double content = table.contentSize().height, frame = table.frame().size.height;
    if (content > frame) table.setContentOffset({0, content - frame}, true);
}

double rowHeightShowingTheFold(double visibleHeight, int64_t rows, double preferred, double smallest,
                               double textHeight) {
    // Room below the text, and above the row's end, that the fold keeps.
    constexpr double kBelowText = 0, kAboveEnd = 6;
    const double count = static_cast<double>(rows);
    // Written as a negated test so that a NaN height also returns here; the row check keeps the
    // division below from meeting zero.
    if (!(visibleHeight > 0) || rows <= 0 || count * preferred <= visibleHeight) return preferred;
    // Rounding down to half points keeps the total within the height: 500 points for 11 rows give
    // 45.45, so 45, and 11 * 45 = 495.
    if (const double fit = std::floor(visibleHeight / count * 2) / 2; fit >= smallest) return fit;
    // The small tolerance lets `smallest` itself be tried. With 500 visible, 20 rows, preferred
    // 50, smallest 44 and text 20, the steps from 50 to 47 show too little of the cut row; 46.5
    // shows 500 - 465 = 35, between 33.25 and 40.5, and is returned.
    for (double h = preferred; h >= smallest - 1e-9; h -= 0.5) {
        const double shown = visibleHeight - std::floor(visibleHeight / h) * h;
        if (shown >= (h + textHeight) / 2 + kBelowText && shown <= h - kAboveEnd) return h;
    }
    return preferred;
}

double rowHeightShowingTheFold(const TableView& table, int64_t rows, double preferred, double smallest,
                               const platform::graphics::Font& font) {
    double visible = table.bounds().size.height - table.contentInset().top - table.contentInset().bottom;
    if (const auto& header = table.tableHeaderView()) visible -= header->frame().size.height;
    platform::graphics::TextStyle style;
    style.font = font;
    // The sample joins a Han character, a capital and a descender, so the line is measured with
    // both scripts in it.
    const double line = platform::graphics::TextMeasurer::current().measure("国Ag", style).size.height;
    return rowHeightShowingTheFold(visible, rows, preferred, smallest, line);
}

void hideEmptyCells(TableView& table) { table.setTableFooterView(View::make({})); }

void configureBackgroundColorWithColor(TableView& table, Color color) {
    table.setBackgroundColor(color);
    auto v = View::make({});
    v->setBackgroundColor(color);
    table.setBackgroundView(v);
}

void configureBackgroundWithImage(TableView& table, const platform::graphics::Image& image) {
    auto v = ImageView::make(image);
    v->setBackgroundColor(table.backgroundColor());
    table.setBackgroundView(v);
}

std::shared_ptr<DynamicAnimator> attachmentBehaviorAnimator(const TableView& table) {
    auto a = table.attached<std::shared_ptr<DynamicAnimator>>(kAnimatorKey);
    return a ? *a : nullptr;
}

void addAttachmentBehavior(const std::shared_ptr<TableView>& table) {
    // An existing animator is kept, so calling this again does not lose the springs it already
    // runs.
    if (!attachmentBehaviorAnimator(*table)) table->setAttached(kAnimatorKey, DynamicAnimator::make(table));
}

void removeAttachmentBehavior(TableView& table) {
    // The animator stays attached without behaviors, ready for the next cell's spring.
    if (auto a = attachmentBehaviorAnimator(table)) a->removeAllBehaviors();
}

void makesDefaultIndentation(TableViewCell& cell) {
    if (IsSystemVersionAtLeast(8.0)) {
        cell.setIndentationLevel(0);
    } else {
        cell.setIndentationWidth(1.0);
        cell.setIndentationLevel(4);
    }
}

void hideSeparator(TableViewCell& cell) {
    cell.setClipsToBounds(true);
    // An inset as wide as the cell pushes the separator past the right edge, where clipping cuts
    // it off. The width is read now, so a cell that is resized later needs another call.
    cell.setSeparatorInset({0, cell.bounds().size.width, 0, 0});
}

std::shared_ptr<TableView> cellTableView(const TableViewCell& cell) {
    auto w = cell.attached<std::weak_ptr<TableView>>(kTableViewKey);
    return w ? w->lock() : nullptr;
}

void setCellTableView(TableViewCell& cell, const std::shared_ptr<TableView>& table) {
    cell.setAttached(kTableViewKey, std::weak_ptr<TableView>(table));
}

void addAttachmentBehaviorWithReferenceTableView(const std::shared_ptr<TableViewCell>& cell,
                                                 const std::shared_ptr<TableView>& table) {
    // Runs before the null check so that passing no table clears the cell's record.
    setCellTableView(*cell, table);
    if (!table) return;
    addAttachmentBehavior(table);
    auto animator = attachmentBehaviorAnimator(*table);
    // Walks a copy because removeBehavior changes the animator's list. Springs of other cells and
    // behaviors of other kinds stay.
    for (auto& b : std::vector<std::shared_ptr<DynamicBehavior>>(animator->behaviors())) {
        if (!std::dynamic_pointer_cast<AttachmentBehavior>(b)) continue;
        auto items = b->items();
        if (std::find(items.begin(), items.end(), cell) != items.end()) animator->removeBehavior(b);
    }
    Rect f = cell->frame();
    // With length 0 the spring pulls the cell's centre onto the anchor, 2 points below where it
    // is: a cell at y 100 and 44 high has its centre at 122 and its anchor at 124.
    auto spring = AttachmentBehavior::make(cell, {f.midX(), f.midY() + 2.0});
    spring->setLength(0);
    spring->setDamping(0.5);
    spring->setFrequency(static_cast<double>(0.8f));
    animator->addBehavior(spring);
}

}  // namespace quendle
