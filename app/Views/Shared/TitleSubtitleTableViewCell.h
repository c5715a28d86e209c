// TitleSubtitleTableViewCell: the base of the list cells of the connection and settings screens.
// Its nib or storyboard connects four outlets (held weakly): the title and subtitle labels and the
// constraints that hold them off the leading edge and off the end of the text's room: the cell's
// trailing edge, or in a row that ends in icons (a tick, an info button) the first of them, so that
// the standard indentation set on it keeps a long text out from under them. Subclasses call the
// base's awakeFromNib first (it does nothing), then style their labels and set both constraints to
// the standard indentation.
#pragma once

#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TableViewCell.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace quendle {

class TitleSubtitleTableViewCell : public platform::ui::TableViewCell {
public:
    static std::shared_ptr<TitleSubtitleTableViewCell> make(std::string reuseIdentifier = {});

    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
    void setTitleLabel(const std::shared_ptr<platform::ui::Label>& l) { titleLabel_ = l; }
    std::shared_ptr<platform::ui::Label> subtitleLabel() const { return subtitleLabel_.lock(); }
    void setSubtitleLabel(const std::shared_ptr<platform::ui::Label>& l) { subtitleLabel_ = l; }
    std::shared_ptr<platform::ui::LayoutConstraint> leadingLayoutConstraint() const {
        return leadingLayoutConstraint_.lock();
    }
    void setLeadingLayoutConstraint(const std::shared_ptr<platform::ui::LayoutConstraint>& c) {
        leadingLayoutConstraint_ = c;
    }
    std::shared_ptr<platform::ui::LayoutConstraint> trailingLayoutConstraint() const {
        return trailingLayoutConstraint_.lock();
    }
    void setTrailingLayoutConstraint(const std::shared_ptr<platform::ui::LayoutConstraint>& c) {
        trailingLayoutConstraint_ = c;
    }

    // Does nothing, so that subclasses may call it first.
    virtual void awakeFromNib() {}
    void setSelected(bool selected, bool animated = false) override { TableViewCell::setSelected(selected, animated); }
    std::string className() const override { return "TitleSubtitleTableViewCell"; }

    explicit TitleSubtitleTableViewCell(std::string reuseIdentifier);  // use make() / create()

private:
    std::weak_ptr<platform::ui::Label> titleLabel_, subtitleLabel_;
    std::weak_ptr<platform::ui::LayoutConstraint> leadingLayoutConstraint_, trailingLayoutConstraint_;
};

}  // namespace quendle
