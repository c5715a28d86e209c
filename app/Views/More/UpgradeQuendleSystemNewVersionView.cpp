/*
 * Builds the new-version panel from a tappable row, a download button and a progress bar, and
 * repaints them on request. The accessors create their views on first use and call one another, so
 * a view's neighbours exist before it is constrained to them. On an update, the version record,
 * the state and the bar's present value go to presentNewVersion, and its answer is copied onto the
 * widgets; optional fields without a value leave their widget as it was. Touches travel the other
 * way, from the controls through two action methods to a weakly held delegate.
 */
#include "app/Views/More/UpgradeQuendleSystemNewVersionView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Views/More/UpgradeNewVersionPresentation.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Font;
using A = LayoutAttribute;

UpgradeQuendleSystemNewVersionView::UpgradeQuendleSystemNewVersionView(const Rect& frame) : View(frame) {}

UpgradeQuendleSystemNewVersionView::~UpgradeQuendleSystemNewVersionView() { QLogInfo(""); }

// Runs after construction because the accessors use shared_from_this, which throws while no
// shared_ptr owns the object yet. The calls also fix the stacking order: row first, then button,
// then bar.
void UpgradeQuendleSystemNewVersionView::didFinishCreation() {
    installViewLayout();
    setBackgroundColor(Color::clear());
    addBorderWithBorderPosition(*this, 1, separatorColor());
    someNewVersionButton();
    someNewVersionLabel();
    someNewVersionDisclosureIndicatorImageView();
    downloadButton();
    progressView();
}

const std::shared_ptr<Button>& UpgradeQuendleSystemNewVersionView::someNewVersionButton() {
    if (someNewVersionButton_) return someNewVersionButton_;
    auto row = Button::make(ButtonType::Custom);
    row->setTranslatesAutoresizingMaskIntoConstraints(false);
    row->setBackgroundColor(Color::clear());
    row->setBackgroundImage(imageFromColor(selectionColor()), ControlState::Highlighted);
    row->setAccessibilityIdentifier("NewVersionRow");
    // The action fires only when the touch ends inside the row. The cast is needed because the
    // member function pointer belongs to this class, while shared_from_this yields a base type.
    row->addTarget(std::static_pointer_cast<UpgradeQuendleSystemNewVersionView>(shared_from_this()),
                   &UpgradeQuendleSystemNewVersionView::showNewVersionDetails, ControlEvents::TouchUpInside);
    someNewVersionButton_ = row;
    addSubview(row);
    auto self = std::static_pointer_cast<View>(shared_from_this());
    addConstraint(*this, equal(row, A::Top, self, A::Top));
    addConstraint(*this, equal(row, A::Left, self, A::Left));
    addConstraint(*this, equal(row, A::Right, self, A::Right));
    // The fixed height also places the download button, whose top hangs from the row's bottom
    // edge.
    addConstraint(*this, equalToConstant(row, A::Height, 100));
    return someNewVersionButton_;
}

const std::shared_ptr<Label>& UpgradeQuendleSystemNewVersionView::someNewVersionLabel() {
    if (someNewVersionLabel_) return someNewVersionLabel_;
    auto row = someNewVersionButton();
    auto label = Label::make();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setFont(Font::systemFont(16));
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(platform::graphics::TextAlignment::Left);
    label->setAccessibilityIdentifier("NewVersionLabel");
    someNewVersionLabel_ = label;
    // The label is a child of the row, not of the panel, so hiding the row in updateWithVersion
    // takes the label, and likewise the arrow, with it.
    row->addSubview(label);
    addConstraint(*row, equal(label, A::CenterY, row, A::CenterY));
    addConstraint(*row, equal(label, A::Left, row, A::Left, 16));
    return someNewVersionLabel_;
}

const std::shared_ptr<ImageView>& UpgradeQuendleSystemNewVersionView::someNewVersionDisclosureIndicatorImageView() {
    if (someNewVersionDisclosureIndicatorImageView_) return someNewVersionDisclosureIndicatorImageView_;
    auto row = someNewVersionButton();
    auto label = someNewVersionLabel();
    auto arrow = ImageView::make(imageNamed("Common_Arrow_Right.png"));
    arrow->setTranslatesAutoresizingMaskIntoConstraints(false);
    arrow->setBackgroundColor(Color::clear());
    someNewVersionDisclosureIndicatorImageView_ = arrow;
    row->addSubview(arrow);
    addConstraint(*row, equal(arrow, A::CenterY, label, A::CenterY));
    // Together with the label's left margin, these gaps chain the row's left edge to its right. In
    // a row 320 wide with an arrow 8 wide, the arrow covers 296 to 304 and the label 16 to 280.
    addConstraint(*row, equal(arrow, A::Left, label, A::Right, 16));
    addConstraint(*row, equal(arrow, A::Right, row, A::Right, -16));
    return someNewVersionDisclosureIndicatorImageView_;
}

const std::shared_ptr<Button>& UpgradeQuendleSystemNewVersionView::downloadButton() {
    if (downloadButton_) return downloadButton_;
    auto row = someNewVersionButton();
    auto button = Button::make(ButtonType::Custom);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->layer()->setBorderWidth(1);
    button->layer()->setBorderColor(blackButtonBorderColor());
    button->titleLabel()->setFont(Font::systemFont(17));
    button->setTitleColor(Color::whiteColor(), ControlState::Normal);
    // This half-transparent title shows while updateWithVersion has the button disabled, that is,
    // while a download request or a cancellation is pending.
    button->setTitleColor(Color::white(0.5), ControlState::Disabled);
    button->setBackgroundImage(imageFromColor(blackButtonNormalColor()), ControlState::Normal);
    button->setBackgroundImage(imageFromColor(blackButtonHighlightedColor()), ControlState::Highlighted);
    button->setAccessibilityIdentifier("DownloadButton");
    button->addTarget(std::static_pointer_cast<UpgradeQuendleSystemNewVersionView>(shared_from_this()),
                      &UpgradeQuendleSystemNewVersionView::download, ControlEvents::TouchUpInside);
    downloadButton_ = button;
    addSubview(button);
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // One point below the row of 100, the button runs from 101 to 152. The progress bar hangs from
    // the panel's bottom instead, so a panel lower than 156 points would make the two overlap.
    addConstraint(*this, equal(button, A::Top, row, A::Bottom, 1));
    addConstraint(*this, equal(button, A::Left, self, A::Left, 16));
    addConstraint(*this, equal(button, A::Right, self, A::Right, -16));
    addConstraint(*this, equalToConstant(button, A::Height, 51));
    return downloadButton_;
}

const std::shared_ptr<ProgressView>& UpgradeQuendleSystemNewVersionView::progressView() {
    if (progressView_) return progressView_;
    auto bar = ProgressView::make(ProgressViewStyle::Default);
    bar->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The divisors are floating-point on purpose: 26 / 255 in integers would be 0.
    bar->setProgressTintColor(Color::rgba(26 / 255.0, 181 / 255.0, 220 / 255.0));
    bar->setTrackTintColor(Color::rgba(85 / 255.0, 83 / 255.0, 85 / 255.0));
    // Starting at 0 matters to updateWithVersion: the presentation rule animates only from a value
    // above 0, so the first progress shown is set at once.
    bar->setProgress(0, false);
    bar->setAccessibilityIdentifier("DownloadProgress");
    progressView_ = bar;
    addSubview(bar);
    auto self = std::static_pointer_cast<View>(shared_from_this());
    addConstraint(*this, equal(bar, A::Bottom, self, A::Bottom));
    addConstraint(*this, equal(bar, A::Left, self, A::Left));
    addConstraint(*this, equal(bar, A::Right, self, A::Right));
    addConstraint(*this, equalToConstant(bar, A::Height, 4));
    return progressView_;
}

void UpgradeQuendleSystemNewVersionView::updateWithVersion(const std::shared_ptr<UpgradeVersion>& version,
                                                           int64_t state) {
    // The bar's value must be read before anything is changed, since it decides the animation.
    // While downloading, a bar at 0 jumps straight to 0.4, and the next step from 0.4 to 0.5 is
    // animated.
    const auto p = presentNewVersion(version.get(), state, progressView()->progress());
    someNewVersionButton()->setHidden(p.versionRowHidden);
    someNewVersionLabel()->setText(p.versionText);
    // The hidden flags are written on each update, so a button hidden by one state comes back with
    // the next state that keeps it.
    downloadButton()->setHidden(p.downloadButtonHidden);
    // Title and enabled flag may have no value, as in state 6 with a new version; the button then
    // keeps what the previous update gave it.
    if (p.buttonTitle) downloadButton()->setTitle(*p.buttonTitle, ControlState::Normal);
    if (p.buttonEnabled) downloadButton()->setEnabled(*p.buttonEnabled);
    progressView()->setHidden(p.progressHidden);
    // States that hide the bar mostly set it back to 0 as well, so a later download does not
    // animate from an old value.
    if (p.progress) progressView()->setProgress(*p.progress, p.progressAnimated);
}

void UpgradeQuendleSystemNewVersionView::showNewVersionDetails(Control&) {
    // Locking the weak pointer keeps the delegate alive for the length of the call; if it has gone
    // or was never set, the touch does nothing.
    if (auto d = delegate()) d->upgradeQuendleSystemNewVersionViewDidSelectNewVersion(*this);
}

// The same touch means download, cancel or upgrade depending on the title shown. No state is
// passed along, so the delegate must decide from its own, and the button changes only with the
// next updateWithVersion.
void UpgradeQuendleSystemNewVersionView::download(Control&) {
    if (auto d = delegate()) d->upgradeQuendleSystemNewVersionViewDidDownload(*this);
}

}  // namespace quendle
