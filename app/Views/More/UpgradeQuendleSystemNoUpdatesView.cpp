/*
 * Builds the panel that says the system is up to date: a title with the product name and, below
 * it, the current version. Both labels are made once, on first access, and sit in a container
 * centred by the helper from the checking panel. Their texts are composed at that moment and not
 * refreshed afterwards.
 */
#include "app/Views/More/UpgradeQuendleSystemNoUpdatesView.h"

#include "app/Views/More/UpgradeQuendleSystemCheckingForUpdatesView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/text/Format.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::Color;
using A = LayoutAttribute;

namespace {

// The label comes back without a superview; the caller must add it to the container before
// constraining it there.
std::shared_ptr<Label> greyLabel(std::string text) {
    auto label = Label::make();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setFont(platform::graphics::Font::systemFont(16));
    label->setTextColor(Color::rgba(0.6, 0.6, 0.6));
    label->setTextAlignment(TextAlignment::Center);
    label->setBackgroundColor(Color::clear());
    label->setText(noneNullStringValue(text));
    return label;
}

}  // namespace

UpgradeQuendleSystemNoUpdatesView::~UpgradeQuendleSystemNoUpdatesView() { QLogInfo(""); }

void UpgradeQuendleSystemNoUpdatesView::didFinishCreation() {
    installViewLayout();
    setBackgroundColor(Color::clear());
    indicatorContainerView();
    indicatorTitleLable();
    indicatorSubtitleLable();
}

const std::shared_ptr<View>& UpgradeQuendleSystemNoUpdatesView::indicatorContainerView() {
    if (!indicatorContainerView_) indicatorContainerView_ = addCentredContainer(*this);
    return indicatorContainerView_;
}

const std::shared_ptr<Label>& UpgradeQuendleSystemNoUpdatesView::indicatorTitleLable() {
    if (indicatorTitleLable_) return indicatorTitleLable_;
    auto container = indicatorContainerView();
    auto label = greyLabel(
        platform::stringWithFormat("%@%@！", mainBundleText("您现在使用的是最新的"), Quendle::productName()));
    // Stored before it is constrained; the subtitle later fetches the title through this accessor
    // and aligns to it.
    indicatorTitleLable_ = label;
    container->addSubview(label);
    constrainEquallyToView(*label, container);
    return indicatorTitleLable_;
}

const std::shared_ptr<Label>& UpgradeQuendleSystemNoUpdatesView::indicatorSubtitleLable() {
    if (indicatorSubtitleLable_) return indicatorSubtitleLable_;
    auto container = indicatorContainerView();
    auto title = indicatorTitleLable();
    // There may be no current box, or one without a known version; both cases use the fallback
    // text, so the label is still created.
    auto box = Quendle::currentQuendle();
    auto label = greyLabel(platform::stringWithFormat("%@%@", mainBundleText("当前版本："),
                                                      box ? box->systemVersion().value_or("") : std::string()));
    indicatorSubtitleLable_ = label;
    container->addSubview(label);
    // The subtitle hangs 4 points below the title and takes its left and right edges. Nothing ties
    // it to the container's bottom, so its height does not count towards the container's size or
    // centring.
    addConstraint(*container, equal(label, A::Top, title, A::Bottom, 4));
    addConstraint(*container, equal(label, A::Left, title, A::Left));
    addConstraint(*container, equal(label, A::Right, title, A::Right));
    return indicatorSubtitleLable_;
}

}  // namespace quendle
