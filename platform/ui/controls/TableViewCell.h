// TableViewCell: one row of a table view.
//
// Its parts: the contentView (where custom subviews go), and on demand the image view, the text
// label and, for the value and subtitle styles, the detail label. The style decides where the
// labels sit: default (one label), value1 (detail on the right), value2 (a narrow right-aligned
// title, then the detail), subtitle (detail below the title). An accessory (checkmark, disclosure
// indicator, detail button, or a view of one's own) takes the right edge, 15 points in; the content
// view ends 10 points before it, so that a right-aligned detail never touches the mark.
//
// Reuse: a cell made with a reuse identifier goes back to its table's pool when its row scrolls
// away; `prepareForReuse` runs when the table hands it out again. The separator line is not a
// view: `separatorFrame` tells renderers where it goes (inset by separatorInset).
#pragma once

#include <string>

#include "platform/ui/View.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace platform::ui {

class TableView;

enum class TableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class TableViewCellAccessoryType {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,
    Checkmark = 3,
    DetailButton = 4,
};
enum class TableViewCellSelectionStyle { None = 0, Blue = 1, Gray = 2, Default = 3 };
enum class TableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2 };

// How a row shares its room between a title and a detail beside it (each given by the width its
// text wants): the title keeps its room, since it says what the row is, and a detail too long for
// the rest is cut (its label ends in "…"); only a title that would leave the detail less than a
// third of the room gives way, down to that. `gap` lies between the two when both show.
struct TitleDetailWidths {
    double title = 0, detail = 0;
};
TitleDetailWidths shareRowWidth(double titleWidth, double detailWidth, double room, double gap);

class TableViewCell : public View, public DrawsContent {
public:
    static std::shared_ptr<TableViewCell> make(TableViewCellStyle style = TableViewCellStyle::Default,
                                               std::string reuseIdentifier = {});
    // Builds a subclass with its content view in place: `TableViewCell::create<MyCell>(args...)`.
    template <class T, class... A>
    static std::shared_ptr<T> create(A&&... args) {
        auto cell = View::create<T>(std::forward<A>(args)...);
        cell->installContentView();
        return cell;
    }

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Called when the table hands the cell out again; subclasses reset what they show.
    virtual void prepareForReuse() {}

    const std::shared_ptr<View>& contentView();
    std::shared_ptr<Label> textLabel();
    // None for the default style.
    std::shared_ptr<Label> detailTextLabel();
    std::shared_ptr<ImageView> imageView();
    // Without making them.
    const std::shared_ptr<Label>& existingTextLabel() const { return textLabel_; }
    const std::shared_ptr<Label>& existingDetailTextLabel() const { return detailLabel_; }

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType t);
    const std::shared_ptr<View>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<View> v);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle s);
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> v);
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<View> v);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);

    int64_t indentationLevel() const { return indentationLevel_; }
    void setIndentationLevel(int64_t level);
    double indentationWidth() const { return indentationWidth_; }
    void setIndentationWidth(double width);
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(EdgeInsets insets) { separatorInset_ = insets; }
    // The separator line at the bottom of the cell, in the cell's coordinates.
    Rect separatorFrame() const;

    // The table the cell is shown in (weak).
    std::shared_ptr<TableView> tableView() const { return tableView_.lock(); }
    void setTableView(const std::weak_ptr<TableView>& t) { tableView_ = t; }

    void layoutSubviews() override;
    std::string accessibilityLabel() const override;
    std::vector<std::string> dumpAttributes() const override;

    // The separator line (separatorFrame), over the content, unless the table shows none.
    void drawContent(graphics::Context&, const Rect&) const override {}
    void drawOverlay(graphics::Context& context, const Rect& bounds) const override;
    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);  // use make() / create()

protected:
    void didFinishCreation() override;

private:
    void installContentView();
    void updateBackground();
    double accessoryWidth() const;

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_, detailLabel_;
    std::shared_ptr<ImageView> imageView_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    std::shared_ptr<View> accessoryView_, backgroundView_, selectedBackgroundView_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
    int64_t indentationLevel_ = 0;
    double indentationWidth_ = 10;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    std::weak_ptr<TableView> tableView_;
};

}  // namespace platform::ui
