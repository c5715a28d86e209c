/*
 * Builds one network row in code and switches it between three looks: plain, connected (tick and
 * blue name) and connecting (rotating image). A new cell goes through make, which lays out the
 * views and then runs awakeFromNib to bring them to the plain look; a recycled one gets back there
 * through prepareForReuse. After that the list fills in the name and may start the rotation or set
 * the tick. Whether the connecting image is hidden is shared state: startConnecting,
 * stopConnecting, setConnected and isConnecting all read or write it.
 */
#include "app/Controllers/Connection/Screens/RouterCell.h"

#include <cmath>

#include "app/AlertKit/UIView+Layout.h"
#include "app/Controllers/Connection/Screens/NSDictionary+ConnectSetting.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "platform/ui/Animation.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

namespace {
constexpr int64_t kConnectedColor = 0x00D8FF;
}

std::shared_ptr<RouterCell> RouterCell::make(std::string reuseIdentifier) {
    auto cell = TableViewCell::create<RouterCell>(std::move(reuseIdentifier));
    // The views are built after creation and not in the constructor, because buildViews calls
    // shared_from_this, which needs a shared_ptr that already owns the cell. awakeFromNib comes
    // last since it styles the views and constraints made here.
    cell->buildViews();
    cell->awakeFromNib();
    return cell;
}

RouterCell::RouterCell(std::string reuseIdentifier)
    : TitleSubtitleTableViewCell(std::move(reuseIdentifier)) {}

void RouterCell::buildViews() {
    setFrame({0, 0, 320, 50});
    const auto& content = contentView();
    const double width = content->bounds().size.width;

    // The icon column at the row's end: the connecting image and the check mark share one place,
    // the info button comes after them.
    auto connecting = ImageView::make(imageNamed("Loading"));
    // Positions count from the content's right edge, and the flexible left margin keeps them there
    // when the row widens. At a width of 320 the icons span 245 to 267, the info button 280 to 306
    // and its large touch area 270 to 320.
    connecting->setFrame({width - 75, 14, 22, 22});
    connecting->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin);
    content->addSubview(connecting);
    // The cell keeps weak references to its views; being a subview of the content is what keeps
    // them alive once this method returns.
    connectingImageView_ = connecting;

    auto check = ImageView::make(imageNamed("CheckMark"));
    check->setFrame({width - 75, 14, 22, 22});
    check->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin);
    content->addSubview(check);
    connectedCheckMarkImageView_ = check;

    // The name ends before the icon column, whichever of its icons shows: its trailing constraint
    // holds it off the column (a long name is cut there, never under the tick or the button). It
    // is cut in its middle, so that both its ends show: two networks often differ only at the end
    // ("...LivingRoom01", "...LivingRoom02").
    auto name = Label::make({15, 0, width - 100, 50});
    name->setFont(Font::systemFont(16));
    name->setLineBreakMode(LineBreakMode::TruncateMiddle);
    // Without this the frame given above would turn into constraints of its own and conflict with
    // the four below.
    name->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(name);
    auto leading = kitlayout::equal(name, LayoutAttribute::Leading, content, LayoutAttribute::Leading, 15);
    // The check mark is the first item and the name the second, so a positive constant is the gap
    // between them: with 15 and a check mark at 245 the name ends at 230.
    auto trailing = kitlayout::equal(check, LayoutAttribute::Leading, name, LayoutAttribute::Trailing, 15);
    auto top = kitlayout::equal(name, LayoutAttribute::Top, content, LayoutAttribute::Top);
    auto bottom = kitlayout::equal(name, LayoutAttribute::Bottom, content, LayoutAttribute::Bottom);
    LayoutConstraint::activateConstraints({leading, trailing, top, bottom});
    ssidNameLabel_ = name;
    setTitleLabel(name);
    setLeadingLayoutConstraint(leading);
    setTrailingLayoutConstraint(trailing);

    auto self = std::static_pointer_cast<RouterCell>(shared_from_this());
    auto info = Button::make(ButtonType::Custom, {width - 40, 12, 26, 26});
    info->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin);
    info->addTarget(self, &RouterCell::pressedInfoButton, ControlEvents::TouchUpInside);
    auto large = Button::make(ButtonType::Custom, {width - 50, 0, 50, 50});
    large->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin);
    large->addTarget(self, &RouterCell::pressedInfoButton, ControlEvents::TouchUpInside);
    // The large area goes in first so that the visible button lies above it. Both call the same
    // handler, and a touch reaches one of them, so a tap runs the block once.
    content->addSubview(large);
    content->addSubview(info);
    moreInfoButton_ = info;
    moreInfoLargeButton_ = large;
}

void RouterCell::awakeFromNib() {
    TitleSubtitleTableViewCell::awakeFromNib();
    // buildViews leaves both images showing. This hides them, which startConnecting depends on: it
    // returns at once when the connecting image is visible.
    setConnected(false);
    setBackgroundColor(Color::clear());
    if (auto name = ssidNameLabel()) {
        name->setBackgroundColor(Color::clear());
        name->setTextColor(Color::white(1.0));
    }
    if (auto info = moreInfoButton()) {
        info->setBackgroundColor(Color::clear());
        info->setImage(imageNamed("More_Info.png"));
    }
    if (auto large = moreInfoLargeButton()) large->setBackgroundColor(Color::clear());
    // Replaces the 15 points set in buildViews at both ends of the name with the shared
    // indentation.
    if (auto c = leadingLayoutConstraint()) c->setConstant(defaultIndentation());
    if (auto c = trailingLayoutConstraint()) c->setConstant(defaultIndentation());
    makesDefaultIndentedSeparator(*this);
    // The buttons show only for saved networks; a cell starts without any.
    if (auto info = moreInfoButton()) info->setHidden(true);
    if (auto large = moreInfoLargeButton()) large->setHidden(true);
}

// Returns a recycled cell to the plain look, so that nothing of its former row shows on the next
// one.
void RouterCell::prepareForReuse() {
    TitleSubtitleTableViewCell::prepareForReuse();
    if (auto name = ssidNameLabel()) {
        name->setText("");
        name->setTextColor(Color::white(1.0));
    }
    for (const auto& image : {connectedCheckMarkImageView(), connectingImageView()})
        if (image) image->setHidden(true);
    for (const auto& button : {moreInfoButton(), moreInfoLargeButton()})
        if (button) button->setHidden(true);
    setAccessoryView(nullptr);
    setConnected(false);
    // A block left here would open the details of the network the cell showed before.
    moreInfoBlock = nullptr;
}

// Hides the connecting image for either value, so a call after startConnecting ends the visible
// rotation. The animation itself stays on the layer until startConnecting or stopConnecting
// removes it.
void RouterCell::setConnected(bool connected) {
    connected_ = connected;
    if (auto connecting = connectingImageView()) connecting->setHidden(true);
    if (auto check = connectedCheckMarkImageView()) check->setHidden(!connected);
    if (auto name = ssidNameLabel())
        name->setTextColor(connected ? colorWithHex(kConnectedColor) : Color::white(1.0));
}

// Sets the name and the info buttons but not the tick or the rotation, which the list applies
// afterwards. An entry without a name gives an empty label.
void RouterCell::updateWithRouterDictionary(const platform::Value& router) {
    const auto name = ssid(router).value_or("");
    if (auto label = ssidNameLabel()) label->setText(name);
    const bool configured = isConfigured(router);
    for (const auto& button : {moreInfoButton(), moreInfoLargeButton()})
        if (button) button->setHidden(!configured);
    // One network's details button among the list's, for scripts and screen readers' tools.
    if (auto info = moreInfoButton()) info->setAccessibilityIdentifier("MoreInfo-" + name);
}

void RouterCell::startConnecting() {
    auto image = connectingImageView();
    // A visible image counts as already rotating, so repeated calls do not make it jump back to
    // its starting angle.
    if (!image || !image->isHidden()) return;
    auto rotation = BasicAnimation::make("transform.rotation.z");
    rotation->fromValue = 0.0;
    rotation->toValue = 2 * M_PI;
    rotation->setDuration(1.8);
    // 2 to the power 63 turns of 1.8 seconds each, which in practice means until it is removed.
    rotation->setRepeatCount(std::ldexp(1.0, 63));
    rotation->setRemovedOnCompletion(false);
    image->setHidden(false);
    // Clears a rotation that setConnected or prepareForReuse may have left on the hidden image.
    image->layer()->removeAllAnimations();
    image->layer()->addAnimation(rotation, RouterCellLoadingAnimationKey);
}

void RouterCell::stopConnecting() {
    auto image = connectingImageView();
    if (!image) return;
    image->layer()->removeAllAnimations();
    image->setHidden(true);
}

// Both checks are needed: a hidden image can still carry its animation after setConnected or
// prepareForReuse, and the key alone would then report a rotation nobody sees.
bool RouterCell::isConnecting() const {
    auto image = connectingImageView();
    return image && !image->isHidden() && image->layer()->animationForKey(RouterCellLoadingAnimationKey);
}

// Target of both info buttons; without a block a tap does nothing.
void RouterCell::pressedInfoButton(Control& /*sender*/) {
    if (moreInfoBlock) moreInfoBlock();
}

}  // namespace quendle
