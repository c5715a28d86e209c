// Small additions to platform views: PreferredMaxLayoutWidthAdjustableLabel, CALayer(Quendle)
// pause and resume, UITextField(Easy) padding and fonts, UITableView(Easy) shortcuts and the
// springy-cell animator, UITableViewCell(Easy) indentation, separator hiding and spring.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/controls/DynamicAnimator.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TableView.h"
#include "platform/ui/controls/TableViewCell.h"
#include "platform/ui/controls/TextField.h"

namespace quendle {

// A label whose wrapping width follows its own width after each layout pass.
class PreferredMaxLayoutWidthAdjustableLabel : public platform::ui::Label {
public:
    static std::shared_ptr<PreferredMaxLayoutWidthAdjustableLabel> make(const platform::ui::Rect& frame = {});
    void layoutSubviews() override;
    using Label::Label;
};

// Stops every animation of the layer and its sublayers where it is; resuming continues from there
// at speed 1.
void pauseLayerAnimation(platform::ui::Layer& layer);
void resumeLayerAnimation(platform::ui::Layer& layer);

std::shared_ptr<platform::ui::View> makeLeftPadding(platform::ui::TextField& field, double width);
std::shared_ptr<platform::ui::View> makeRightPadding(platform::ui::TextField& field, double width);
void makePadding(platform::ui::TextField& field, double width);
void usingFontWithName(platform::ui::TextField& field, const std::string& fontName);

void scrollToBottom(platform::ui::TableView& table);
// The height for the rows of a list of `rows` rows that shows in `visibleHeight`, so that a user
// finds every row: `preferred` when they all fit; else the rows a little lower, down to `smallest`
// (in half points), when that fits them all; else, from `preferred` down, the first height at which
// the list's visible part ends inside a row below that row's text (a line `textHeight` high,
// centred) and well above its end: the cut row shows what it is and that the list goes on, as a
// phone's lists do, where a strip of a row's empty top would hide it. `preferred` when no height
// does that.
double rowHeightShowingTheFold(double visibleHeight, int64_t rows, double preferred, double smallest,
                               double textHeight);
// The same for `rows` rows of `table` below its header view, titled in `font`.
double rowHeightShowingTheFold(const platform::ui::TableView& table, int64_t rows, double preferred, double smallest,
                               const platform::graphics::Font& font);
void hideEmptyCells(platform::ui::TableView& table);
void configureBackgroundColorWithColor(platform::ui::TableView& table, platform::ui::Color color);
void configureBackgroundWithImage(platform::ui::TableView& table, const platform::graphics::Image& image);
std::shared_ptr<platform::ui::DynamicAnimator> attachmentBehaviorAnimator(const platform::ui::TableView& table);
void addAttachmentBehavior(const std::shared_ptr<platform::ui::TableView>& table);
void removeAttachmentBehavior(platform::ui::TableView& table);

void makesDefaultIndentation(platform::ui::TableViewCell& cell);
void hideSeparator(platform::ui::TableViewCell& cell);
// The cell's table view (held weakly; observers of "tableView" hear of changes).
std::shared_ptr<platform::ui::TableView> cellTableView(const platform::ui::TableViewCell& cell);
void setCellTableView(platform::ui::TableViewCell& cell, const std::shared_ptr<platform::ui::TableView>& table);
void addAttachmentBehaviorWithReferenceTableView(const std::shared_ptr<platform::ui::TableViewCell>& cell,
                                                 const std::shared_ptr<platform::ui::TableView>& table);

}  // namespace quendle
