/*
 * Builds and lays out one table row: a content view holding a title, a detail label and an image,
 * with an accessory to its right and backgrounds behind. The subviews are made on first request,
 * so the layout and accessibility code has to allow for missing ones. Setters that affect geometry
 * only store a value and request layout; the layout pass then derives the frames from the stored
 * state. Selection and highlighting share one path that puts the selected background into the view
 * tree or takes it out.
 */
#include "platform/ui/controls/TableViewCell.h"

#include "platform/ui/AfterHooks.h"

#include <algorithm>

#include "platform/ui/DumpText.h"

namespace platform::ui {

namespace {
constexpr double kMargin = 15;
constexpr double kAccessoryGap = 10;  // between the content and the accessory
// 33 in all, so a cell 320 wide with a built-in accessory has a content view 287 wide.
constexpr double kAccessoryWidth = 8 + kMargin + kAccessoryGap;  // a built-in accessory, its margin and gap
constexpr double kValue2TitleWidth = 67;

const char* accessoryName(TableViewCellAccessoryType t) {
    switch (t) {
        case TableViewCellAccessoryType::None:
            return "";
        case TableViewCellAccessoryType::DisclosureIndicator:
            return "disclosure";
        case TableViewCellAccessoryType::DetailDisclosureButton:
            return "detailDisclosure";
        case TableViewCellAccessoryType::Checkmark:
            return "checkmark";
        case TableViewCellAccessoryType::DetailButton:
            return "detail";
    }
    // Reached only by a value outside the enumerators, which gets the same empty name as None.
    return "";
}
}  // namespace

std::shared_ptr<TableViewCell> TableViewCell::make(TableViewCellStyle style, std::string reuseIdentifier) {
    return create<TableViewCell>(style, std::move(reuseIdentifier));
}

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {}

// Does nothing once the view exists, so each accessor that needs a parent for its subview can call
// this first.
void TableViewCell::installContentView() {
    if (contentView_) return;
    contentView_ = View::make(bounds());
    contentView_->setOpaque(false);
    addSubview(contentView_);
}

const std::shared_ptr<View>& TableViewCell::contentView() {
    installContentView();
    return contentView_;
}

std::shared_ptr<Label> TableViewCell::textLabel() {
    installContentView();
    if (!textLabel_) {
        textLabel_ = Label::make();
        textLabel_->setReadByContainer(true);
        // Value2 puts a small right-aligned title in a fixed column, so its text ends next to the
        // detail.
        textLabel_->setFont(Font::systemFont(style_ == TableViewCellStyle::Value2 ? 12 : 17));
        if (style_ == TableViewCellStyle::Value2) textLabel_->setTextAlignment(TextAlignment::Right);
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

// The Default style has no detail label and answers null, so callers must check the result.
std::shared_ptr<Label> TableViewCell::detailTextLabel() {
    if (style_ == TableViewCellStyle::Default) return nullptr;
    installContentView();
    if (!detailLabel_) {
        detailLabel_ = Label::make();
        detailLabel_->setReadByContainer(true);
        detailLabel_->setFont(Font::systemFont(style_ == TableViewCellStyle::Subtitle ? 12 : 17));
        if (style_ == TableViewCellStyle::Value1) detailLabel_->setTextAlignment(TextAlignment::Right);
        contentView_->addSubview(detailLabel_);
        setNeedsLayout();
    }
    return detailLabel_;
}

// Asking for the image view takes no room in the row: layout gives it an empty frame until it has
// an image.
std::shared_ptr<ImageView> TableViewCell::imageView() {
    installContentView();
    if (!imageView_) {
        imageView_ = ImageView::make(Rect{});
        contentView_->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

// The content view is installed before the hooks run, so a hook finds it in the cell.
void TableViewCell::didFinishCreation() {
    installContentView();
    AfterHooks::run(AfterHook::TableViewCellInit, *this);
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType t) {
    accessoryType_ = t;
    setNeedsLayout();
    // Runs after the new value is stored, and on every call, even one that sets the same type
    // again.
    AfterHooks::run(AfterHook::TableViewCellSetAccessoryType, *this, {static_cast<int64_t>(t), nullptr});
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle s) {
    selectionStyle_ = s;
    AfterHooks::run(AfterHook::TableViewCellSetSelectionStyle, *this, {static_cast<int64_t>(s), nullptr});
}

// Null removes the custom view, after which the accessory type decides the reserved width again.
void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    updateBackground();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> v) {
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(v);
    updateBackground();
}

// Brings the view tree in line with the selection state. The background goes in at index 0 and the
// selected one directly above it, or at 0 when there is no background, which keeps both beneath
// the content. A view already in place is not inserted again.
void TableViewCell::updateBackground() {
    bool showSelected = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None &&
                        selectedBackgroundView_;
    if (backgroundView_ && backgroundView_->superview().get() != this) insertSubview(backgroundView_, 0);
    if (selectedBackgroundView_) {
        bool shown = selectedBackgroundView_->superview().get() == this;
        if (showSelected && !shown) insertSubview(selectedBackgroundView_, backgroundView_ ? 1 : 0);
        if (!showSelected && shown) selectedBackgroundView_->removeFromSuperview();
    }
    setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool) {
    if (selected == selected_) return;
    selected_ = selected;
    // The labels stay highlighted while either flag is set, so ending the touch highlight on a
    // selected row does not dim its text.
    if (textLabel_) textLabel_->setHighlighted(selected || highlighted_);
    if (detailLabel_) detailLabel_->setHighlighted(selected || highlighted_);
    updateBackground();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    if (textLabel_) textLabel_->setHighlighted(selected_ || highlighted);
    if (detailLabel_) detailLabel_->setHighlighted(selected_ || highlighted);
    updateBackground();
}

void TableViewCell::setEditing(bool editing, bool) {
    editing_ = editing;
    setNeedsLayout();
}

void TableViewCell::setIndentationLevel(int64_t level) {
    indentationLevel_ = level;
    setNeedsLayout();
}

void TableViewCell::setIndentationWidth(double width) {
    indentationWidth_ = width;
    setNeedsLayout();
}

// A line half a point high just inside the bottom edge. For a 320 by 44 cell with a left inset of
// 15 and no right inset it is {15, 43.5, 305, 0.5}.
Rect TableViewCell::separatorFrame() const {
    Rect b = bounds();
    return {b.minX() + separatorInset_.left, b.maxY() - 0.5,
            std::max(0.0, b.width() - separatorInset_.left - separatorInset_.right), 0.5};
}

// A custom view takes precedence over the accessory type; one 20 wide reserves 45.
double TableViewCell::accessoryWidth() const {
    if (accessoryView_) return accessoryView_->bounds().width() + kMargin + kAccessoryGap;
    return accessoryType_ == TableViewCellAccessoryType::None ? 0 : kAccessoryWidth;
}

// Serves the title first, but holds back up to a third of the room for the detail. With title 300,
// detail 150, room 240 and gap 6, 86 is held back, so the title gets 154 and the detail 80. With a
// title of 50 the detail gets its full 150.
TitleDetailWidths shareRowWidth(double titleWidth, double detailWidth, double room, double gap) {
    room = std::max(0.0, room);
    const double detailRoom = detailWidth > 0 ? std::min(detailWidth, room / 3) + gap : 0;
    TitleDetailWidths out;
    out.title = std::clamp(titleWidth, 0.0, std::max(0.0, room - detailRoom));
    // The gap counts only beside a title that has width, so a detail on its own may use the whole
    // room. The inner maximum keeps the upper bound from dropping below zero, which std::clamp
    // requires.
    out.detail = std::clamp(detailWidth, 0.0, std::max(0.0, room - out.title - (out.title > 0 ? gap : 0)));
    return out;
}

void TableViewCell::layoutSubviews() {
    View::layoutSubviews();
    installContentView();
    Rect b = bounds();
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);
    double accessory = accessoryWidth();
    // Set before the content is placed, because the frames below are computed from the content
    // view's bounds.
    contentView_->setFrame({0, 0, std::max(0.0, b.width() - accessory), b.height()});
    if (accessoryView_) {
        Size s = accessoryView_->bounds().size;
        accessoryView_->setFrame(
            {b.width() - kMargin - s.width, (b.height() - s.height) / 2, s.width, s.height});
    }

    Rect c = contentView_->bounds();
    double x = kMargin + static_cast<double>(indentationLevel_) * indentationWidth_;
    if (imageView_ && imageView_->image()) {
        Size s = imageView_->image().size();
        // The image keeps its own size and is centred vertically, even when it is taller than the
        // row.
        imageView_->setFrame({x, (c.height() - s.height) / 2, s.width, s.height});
        x += s.width + kMargin;
    } else if (imageView_) {
        imageView_->setFrame({x, 0, 0, 0});
    }
    // With an accessory the content view already ends a gap short of it, so no further margin is
    // taken. At a width of 320 the text ends at 305 without an accessory and at 287 with a
    // built-in one.
    double right = c.width() - (accessory > 0 ? 0 : kMargin);
    double width = std::max(0.0, right - x);
    // A missing label measures as zero, so the styles below need no separate case for it.
    auto fit = [](const std::shared_ptr<Label>& l) { return l ? l->sizeThatFits({0, 0}) : Size{}; };

    switch (style_) {
        case TableViewCellStyle::Default:
            if (textLabel_) textLabel_->setFrame({x, 0, width, c.height()});
            break;
        case TableViewCellStyle::Value1: {
            Size d = fit(detailLabel_), t = fit(textLabel_);
            const auto shared = shareRowWidth(t.width, detailLabel_ ? d.width : 0, width, 6);
            if (detailLabel_)
                detailLabel_->setFrame({right - shared.detail, (c.height() - d.height) / 2, shared.detail, d.height});
            if (textLabel_) textLabel_->setFrame({x, (c.height() - t.height) / 2, shared.title, t.height});
            break;
        }
        case TableViewCellStyle::Value2: {
            if (textLabel_) textLabel_->setFrame({x, 0, kValue2TitleWidth, c.height()});
            // Without an image or indentation the detail starts at 15 + 67 + 6 = 88.
            double dx = x + kValue2TitleWidth + 6;
            if (detailLabel_) detailLabel_->setFrame({dx, 0, std::max(0.0, right - dx), c.height()});
            break;
        }
        case TableViewCellStyle::Subtitle: {
            Size t = fit(textLabel_), d = fit(detailLabel_);
            // Centres the two labels as one block: heights 20 and 14 in a row of 44 put the title
            // at 5 and the detail at 25. A title without a detail is centred by itself.
            double top = (c.height() - t.height - d.height) / 2;
            if (textLabel_) textLabel_->setFrame({x, top, width, t.height});
            if (detailLabel_) detailLabel_->setFrame({x, top + t.height, width, d.height});
            break;
        }
    }
}

// A label set on the cell itself wins; otherwise the title and detail are joined as "Title,
// Detail", and the comma is dropped when the title is empty.
std::string TableViewCell::accessibilityLabel() const {
    auto own = View::accessibilityLabel();
    if (!own.empty()) return own;
    std::string out = textLabel_ ? textLabel_->text() : std::string{};
    if (detailLabel_ && !detailLabel_->text().empty())
        out += (out.empty() ? "" : ", ") + detailLabel_->text();
    return out;
}

std::vector<std::string> TableViewCell::dumpAttributes() const {
    auto out = View::dumpAttributes();
    if (!reuseIdentifier_.empty()) out.push_back(detail::quotedAttribute("reuse", reuseIdentifier_));
    // Reports the built-in type only; a custom accessory view does not show here.
    if (accessoryType_ != TableViewCellAccessoryType::None)
        out.push_back(std::string("accessory=") + accessoryName(accessoryType_));
    if (selected_) out.push_back("selected");
    if (highlighted_) out.push_back("highlighted");
    if (editing_) out.push_back("editing");
    return out;
}

}  // namespace platform::ui
