// QuendleCell: the row of both box lists: the box's access-point name and a check mark on the box
// the phone linked to last.
//
// A box without an access-point name is listed only while the phone is on a box's access point
// (the box answered there); its row then shows the phone's Wi-Fi name with the check mark.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TableViewCell.h"

namespace quendle {

class Quendle;

inline constexpr const char* QuendleCellIdentifier = "QuendleCell";

// The listable-box rule of both lists: a box with an access-point name, or, without one, while the
// phone's Wi-Fi name is a box's access point.
bool isListableQuendle(const Quendle& quendle);

class QuendleCell : public platform::ui::TableViewCell {
public:
    static std::shared_ptr<QuendleCell> make(std::string reuseIdentifier = QuendleCellIdentifier);

    std::shared_ptr<platform::ui::Label> contentLabel() const { return contentLabel_.lock(); }
    std::shared_ptr<platform::ui::ImageView> checkMarkImageView() const { return checkMarkImageView_.lock(); }

    void commanInit();
    void updateContentWithQuendle(const Quendle& quendle);

    std::string className() const override { return "QuendleCell"; }
    QuendleCell(platform::ui::TableViewCellStyle style, std::string reuseIdentifier);  // use make()

private:
    std::weak_ptr<platform::ui::Label> contentLabel_;
    std::weak_ptr<platform::ui::ImageView> checkMarkImageView_;
};

}  // namespace quendle
