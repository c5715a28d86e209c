/*
 * Creates the base list cell in the default cell style; its outlets stay empty until the nib's or
 * storyboard's connections reach the setters.
 */
#include "app/Views/Shared/TitleSubtitleTableViewCell.h"

namespace quendle {

std::shared_ptr<TitleSubtitleTableViewCell> TitleSubtitleTableViewCell::make(std::string reuseIdentifier) {
    return TableViewCell::create<TitleSubtitleTableViewCell>(std::move(reuseIdentifier));
}

TitleSubtitleTableViewCell::TitleSubtitleTableViewCell(std::string reuseIdentifier)
    : TableViewCell(platform::ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {}

}  // namespace quendle
