/*
 * Decides which boxes may be listed and draws one row for a box. The list controllers filter with
 * isListableQuendle first and then hand each box to updateContentWithQuendle. A named box is
 * compared with the stored name of the last link, whereas a nameless one depends on the phone's
 * Wi-Fi name at that moment.
 */
#include "app/Controllers/Connection/Screens/QuendleCell.h"

#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/controllers/Storyboard.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

// The phone's Wi-Fi name is looked up only for a nameless box; a named one passes at once.
bool isListableQuendle(const Quendle& quendle) {
    if (quendle.quendleAPName()) return true;
    return Quendle::isValideQuendleAP(SSID());
}

std::shared_ptr<QuendleCell> QuendleCell::make(std::string reuseIdentifier) {
    auto cell = TableViewCell::create<QuendleCell>(TableViewCellStyle::Default, std::move(reuseIdentifier));
    cell->commanInit();
    return cell;
}

QuendleCell::QuendleCell(TableViewCellStyle style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {}

void QuendleCell::commanInit() {
    const auto& content = contentView();
    content->setBackgroundColor(viewControllerBackgroundColor());
    makesDefaultIndentedSeparator(*content);

    auto label = Label::make({defaultIndentation(), 0, 240, 50});
    label->setTextColor(Color::white(1.0));
    label->setFont(Font::systemFont(16));
    label->setLineBreakMode(LineBreakMode::TruncateMiddle);  // boxes named alike differ at the end
    label->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    content->addSubview(label);
    contentLabel_ = label;

    auto check = ImageView::make(imageNamed("CheckMark"));
    // 37 is the image's 22 points plus a right margin of 15: in a row 320 wide it spans 283 to
    // 305.
    check->setFrame({content->bounds().size.width - 37, 14, 22, 22});
    check->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin);
    check->setHidden(true);
    content->addSubview(check);
    checkMarkImageView_ = check;
}

void QuendleCell::updateContentWithQuendle(const Quendle& quendle) {
    const auto last = platform::UserDefaults::standardUserDefaults()->stringForKey(
        LastConnectedQuendleAPNameUserDefaultsKey);
    auto label = contentLabel();
    auto check = checkMarkImageView();
    if (const auto name = quendle.quendleAPName()) {
        if (label) label->setText(*name);
        // Set on every fill, as a reused cell still carries the mark of its former box. With no
        // stored name the mark stays hidden.
        if (check) check->setHidden(!(last && *last == *name));
        return;
    }
    const std::string phoneNetwork = SSID();
    // The phone may have changed networks since the box passed the filter; the row is then logged
    // but still filled with the current name.
    if (!Quendle::isValideQuendleAP(phoneNetwork)) QLogError("Not direct connect AP and display old quendle");
    if (label) label->setText(phoneNetwork);
    if (check) check->setHidden(false);
}

}  // namespace quendle
