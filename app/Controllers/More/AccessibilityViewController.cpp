/*
 * Builds two settings screens in code. In each, loadView makes the view tree and keeps weak
 * pointers to the parts, viewDidLoad sets their look and the value stored in ApplicationData, and
 * a control action puts a new value there and calls write(). loadView has to run first, because
 * viewDidLoad reaches the views through those weak pointers, mostly without a null check. On the
 * trackpad screen the first selection takes the same path as a tap, through selectAction.
 */
#include "app/Controllers/More/AccessibilityViewController.h"

#include <cmath>

#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controls/TableViewCell.h"
#include "sdk/fenwix/AnalyticsInterface.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::Value;

namespace {
constexpr double kRowHeight = 50;
// Index 0 is portrait and 1 is landscape, here and in kRowTitles, sides_, the button tags and the
// stored orientation, so the order can't be changed in one place alone.
constexpr const char* kPreviewImages[2] = {"TrackpadPortrait.png", "TrackpadLandscape.png"};
constexpr const char* kRowTitles[2] = {"竖屏", "横屏"};
}  // namespace

// The image heights are the natural heights of the preview pictures. They matter on short screens
// only, where they replace the scene's area heights.
TrackpadPreviewLayout trackpadPreviewLayout(double screenHeight, double portraitImageHeight,
                                            double landscapeImageHeight, const TrackpadPreviewLayout& scene) {
    // The limit is inclusive: a screen of exactly 667 points keeps the scene's sizes.
    if (screenHeight >= 667) return scene;
    // A portrait image 300 points high gives an area of 300 x 0.8 + 28 = 268, and the scene's
    // image width of 135 becomes 108. The 28 equals the 14 points that layoutPreviews leaves above
    // and below the image.
    return {portraitImageHeight * 0.8 + 28, landscapeImageHeight * 0.8 + 38, scene.portraitImageWidth * 0.8,
            scene.landscapeImageWidth * 0.8};
}

// In field order: portrait area 300 high, landscape area 200 high, portrait image 135 wide,
// landscape image 300 wide. layout_ starts with these values, until viewDidLoad computes its own.
TrackpadPreviewLayout TrackpadSettingsViewController::sceneLayout() { return {300, 200, 135, 300}; }

TrackpadSettingsViewController::~TrackpadSettingsViewController() { QLogInfo(""); }

// Gives null for an orientation other than 0 or 1, which keeps the index inside sides_, and also
// before loadView or once the button is gone. The two getters below follow the same rule.
std::shared_ptr<Button> TrackpadSettingsViewController::selectionButton(int64_t orientation) const {
    return orientation == 0 || orientation == 1 ? sides_[orientation].button.lock() : nullptr;
}
std::shared_ptr<ImageView> TrackpadSettingsViewController::selectionIndicator(int64_t orientation) const {
    return orientation == 0 || orientation == 1 ? sides_[orientation].indicator.lock() : nullptr;
}
std::shared_ptr<View> TrackpadSettingsViewController::contentContainerView(int64_t orientation) const {
    return orientation == 0 || orientation == 1 ? sides_[orientation].content.lock() : nullptr;
}

// Makes both sides in one loop and gives them no frames; layoutPreviews places them later, when
// the preview sizes are known.
void TrackpadSettingsViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    static constexpr const char* kSuffix[2] = {"Portrait", "Landscape"};
    for (int i = 0; i < 2; ++i) {
        auto row = View::make();
        auto button = Button::make(ButtonType::Custom);
        auto title = Label::make();
        auto indicator = ImageView::make();
        auto content = View::make();
        auto image = ImageView::make();
        image->setContentMode(ContentMode::ScaleAspectFit);
        // The button goes in first and later covers the whole row, so the title and the indicator
        // added after it are drawn on top of its background image.
        row->addSubview(button);
        row->addSubview(title);
        row->addSubview(indicator);
        content->addSubview(image);
        root->addSubview(row);
        root->addSubview(content);
        button->setAccessibilityIdentifier(std::string("selectionButton") + kSuffix[i]);
        setOutlet(std::string("selectionContainerView") + kSuffix[i], row);
        setOutlet(std::string("selectionButton") + kSuffix[i], button);
        setOutlet(std::string("selectionTitleLabel") + kSuffix[i], title);
        setOutlet(std::string("selectionIndicator") + kSuffix[i], indicator);
        setOutlet(std::string("contentContainerView") + kSuffix[i], content);
        setOutlet(std::string("contentImageView") + kSuffix[i], image);
        // Side holds weak pointers, which keep nothing alive: the views last as long as the tree
        // handed to setView does.
        sides_[i] = Side{row, content, button, title, indicator, image};
        // shared_from_this needs a controller already owned by a shared_ptr, so the view can't be
        // loaded from a constructor.
        button->addTarget(std::static_pointer_cast<TrackpadSettingsViewController>(shared_from_this()),
                          &TrackpadSettingsViewController::selectAction, ControlEvents::TouchUpInside);
    }
    setView(root);
}

void TrackpadSettingsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(mainBundleText("触控板"));
    view()->setBackgroundColor(colorWithHex(0x252326));
    for (int i = 0; i < 2; ++i) {
        const Side& side = sides_[i];
        side.row.lock()->setBackgroundColor(Color::clear());
        auto button = side.button.lock();
        // selectAction reads this tag to learn which side was chosen, so it must be set before the
        // first selection below.
        button->setTag(i);
        auto title = side.title.lock();
        title->setTextColor(Color::white(1.0));
        title->setText(mainBundleText(kRowTitles[i]));
        side.content.lock()->setBackgroundColor(Color::clear());
        side.image.lock()->setImage(imageNamed(kPreviewImages[i]));
        // The background is given as one-colour images because they can differ by control state:
        // the row changes colour while it is pressed.
        button->setBackgroundImage(imageFromColor(viewControllerBackgroundColor()), ControlState::Normal);
        button->setBackgroundImage(imageFromColor(selectionColor()), ControlState::Highlighted);
    }
    const auto screenHeight = Screen::mainScreen()->bounds().size.height;
    layout_ = trackpadPreviewLayout(screenHeight, imageNamed(kPreviewImages[0]).size().height,
                                    imageNamed(kPreviewImages[1]).size().height, sceneLayout());
    layoutPreviews();
    // Three lines are enough: the bottom line of the portrait preview also marks the top of the
    // landscape row, which follows it directly.
    addBorderWithBorderPosition(*sides_[0].content.lock(), BorderTop, separatorColor());
    addBorderWithBorderPosition(*sides_[0].content.lock(), BorderBottom, separatorColor());
    addBorderWithBorderPosition(*sides_[1].content.lock(), BorderTop, separatorColor());
    // No button has the tag -1, so the selectAction call below can't be stopped by its test for an
    // unchanged choice.
    selectedIndex_ = -1;
    const int64_t stored = ApplicationData::sharedData()->trackpadOrientation();
    // A stored value other than 1 selects portrait. selectAction then writes the choice back, so a
    // stored 5 would become 0.
    selectAction(*sides_[stored == 1 ? 1 : 0].button.lock());
}

// Stacks row, preview, row, preview from the top down. With the scene's sizes the rows start at 0
// and 350 and the previews at 50 and 400, which ends the stack at 600.
void TrackpadSettingsViewController::layoutPreviews() {
    const double width = view()->bounds().size.width;
    const double margin = defaultIndentation();
    const double areaHeights[2] = {layout_.portraitAreaHeight, layout_.landscapeAreaHeight};
    const double imageWidths[2] = {layout_.portraitImageWidth, layout_.landscapeImageWidth};
    double y = 0;
    for (int i = 0; i < 2; ++i) {
        const Side& side = sides_[i];
        side.row.lock()->setFrame({0, y, width, kRowHeight});
        side.button.lock()->setFrame({0, 0, width, kRowHeight});
        side.title.lock()->setFrame({margin, 0, width * 0.5, kRowHeight});
        side.indicator.lock()->setFrame({width - margin - 22, (kRowHeight - 22) / 2, 22, 22});
        y += kRowHeight;
        side.content.lock()->setFrame({0, y, width, areaHeights[i]});
        // Centres the image: on a width of 375 an image 135 wide starts at 120. The max keeps the
        // height from going negative if an area is lower than the 28 points of margin.
        side.image.lock()->setFrame({(width - imageWidths[i]) / 2, 14, imageWidths[i], std::max(0.0, areaHeights[i] - 28)});
        y += areaHeights[i];
    }
}

void TrackpadSettingsViewController::selectAction(Control& sender) {
    // Choosing the marked row again ends here, so it records no event and writes nothing.
    if (sender.tag() == selectedIndex_) return;
    selectedIndex_ = sender.tag();
    const int64_t orientation = selectedIndex_ != 0 ? 1 : 0;
    const auto checkmark = imageNamed("AccessoryCheckmark.png");
    // The side not chosen gets an empty image, which removes the checkmark it may still carry.
    sides_[0].indicator.lock()->setImage(orientation == 0 ? checkmark : platform::graphics::Image());
    sides_[1].indicator.lock()->setImage(orientation == 1 ? checkmark : platform::graphics::Image());
    auto data = ApplicationData::sharedData();
    data->setTrackpadOrientation(orientation);
    fenwix::AnalyticsInterface::onDirectUserAction(std::string("UI_Trackpad_Orientation"), true, 0, 0,
                                                   Value(Value::Dictionary{{"Orientation", orientation}}));
    // Comes after setTrackpadOrientation, so the data written holds the new choice.
    data->write();
}

// ---------------------------------------------------------------- accessibility

void AccessibilityViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    const double width = root->bounds().size.width;
    // One row: the title, its description and the switch, with the row's separator under all three.
    auto row = View::make({0, 20, width, 50});
    // Keeps the row as wide as the root view if that is resized after loading.
    row->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    root->addSubview(row);
    // Starting frames only: layOutToolbarRow later replaces the horizontal position and width of
    // both labels and keeps their top and height.
    auto title = Label::make({15, 0, width * 0.4, 50});
    auto subtitle = Label::make({width * 0.4, 0, width * 0.6 - 15 - 51 - 10, 50});
    // The switch measures 51 x 31 and ends 15 points from the right edge; (50 - 31) / 2 = 9.5
    // centres it in the row.
    auto toggle = Switch::make({width - 15 - 51, (50 - 31) / 2.0, 51, 31});
    toggle->setAccessibilityIdentifier("gameToolbarSwitch");
    for (const auto& v : std::vector<std::shared_ptr<View>>{title, subtitle, toggle}) row->addSubview(v);
    makesDefaultIndentedSeparator(*row);
    setOutlet("gameToolbarTitleLabel", title);
    setOutlet("gameToolbarSubtitleLabel", subtitle);
    setOutlet("gameToolbarSwitch", toggle);
    title_ = title;
    subtitle_ = subtitle;
    switch_ = toggle;
    toggle->addTarget(std::static_pointer_cast<AccessibilityViewController>(shared_from_this()),
                      &AccessibilityViewController::enableOrDisableGameToolbar, ControlEvents::ValueChanged);
    setView(root);
}

void AccessibilityViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(mainBundleText("游戏辅助"));
    view()->setBackgroundColor(viewControllerBackgroundColorBlack());
    auto title = gameToolbarTitleLabel();
    title->setBackgroundColor(Color::clear());
    title->setTextColor(Color::white(1.0));
    title->setFont(Font::systemFont(16));
    title->setTextAlignment(TextAlignment::Left);
    title->setText(mainBundleText("游戏工具栏"));
    auto subtitle = gameToolbarSubtitleLabel();
    subtitle->setBackgroundColor(Color::clear());
    subtitle->setTextColor(colorWithHex(0xA4A4A4));
    subtitle->setFont(Font::systemFont(12));
    subtitle->setTextAlignment(TextAlignment::Right);
    subtitle->setText(mainBundleText("可显示/隐藏游戏工具栏按钮"));
    // The stored flag says "disabled" while the switch says "shown", hence the negation here and
    // again in enableOrDisableGameToolbar.
    gameToolbarSwitch()->setOn(!ApplicationData::sharedData()->disableGameToolbar());
    // Has to follow the fonts and texts set above, because it measures both labels.
    layOutToolbarRow();
}

// The title at its own width, the description in the rest of the row before the switch, on two
// lines where one is too narrow for it (a small phone): it is read whole, never cut.
void AccessibilityViewController::layOutToolbarRow() {
    auto title = gameToolbarTitleLabel();
    auto subtitle = gameToolbarSubtitleLabel();
    auto toggle = gameToolbarSwitch();
    if (!title || !subtitle || !toggle) return;
    constexpr double kMargin = 15, kGap = 10;
    // On a width of 375 the switch starts at 309, so the labels share the span from 15 to 299,
    // which is 284 points.
    const double start = kMargin, end = toggle->frame().minX() - kGap;
    // Rounded up, so that the frame is not a fraction of a point narrower than the measured text.
    const double titleWidth = std::ceil(title->sizeThatFits({0, 0}).width);
    const double descriptionWidth = std::ceil(subtitle->sizeThatFits({0, 0}).width);
    const auto shared = shareRowWidth(titleWidth, descriptionWidth, end - start, kGap);
    const Rect row = title->frame();
    title->setFrame({start, row.minY(), shared.title, row.height()});
    // A share smaller than the measured width means the description doesn't fit on one line.
    const bool wraps = shared.detail < descriptionWidth;
    // A wrapped description takes all the room the title leaves. On a width of 320 the span is
    // 229; with a title of 80 that leaves 229 - 80 - 10 = 139 points for the two lines.
    const double width = wraps ? end - start - shared.title - kGap : shared.detail;
    subtitle->setNumberOfLines(wraps ? 2 : 1);
    subtitle->setLineBreakMode(wraps ? LineBreakMode::WordWrap : LineBreakMode::TruncateTail);
    // Placed from its right edge, so the description ends 10 points before the switch whether it
    // wraps or not.
    subtitle->setFrame({end - width, row.minY(), width, row.height()});
}

// The cast is unchecked: this action may be attached to a Switch only, as loadView does.
void AccessibilityViewController::enableOrDisableGameToolbar(Control& sender) {
    const bool on = static_cast<Switch&>(sender).isOn();
    LoggingClient::sharedClient()->print(on ? "YES" : "NO", __PRETTY_FUNCTION__, __LINE__);
    auto data = ApplicationData::sharedData();
    data->setDisableGameToolbar(!on);
    data->write();
}

// Adds each screen to MoreStoryboard under the identifier its own class declares.
void registerAccessibilityScenes() {
    MoreStoryboard::addScene(TrackpadSettingsViewController::kSceneIdentifier,
                             sceneOf<TrackpadSettingsViewController>());
    MoreStoryboard::addScene(AccessibilityViewController::kSceneIdentifier, sceneOf<AccessibilityViewController>());
}

}  // namespace quendle
