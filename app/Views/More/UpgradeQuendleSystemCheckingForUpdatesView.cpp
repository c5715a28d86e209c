/*
 * Builds the panel shown while an update check runs: a centred container holding a label and, to
 * its right, three pulsing dots. Each accessor creates its view on first call, stores it, and
 * fetches the views its constraints refer to, so the accessors may be called in any order;
 * didFinishCreation calls them all once. Starting and stopping the panel is passed on to the
 * indicator, which animates whatever subviews it has. The centring helper is shared with the
 * no-updates panel.
 */
#include "app/Views/More/UpgradeQuendleSystemCheckingForUpdatesView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/graphics/Context.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::AffineTransform;
using platform::graphics::Color;
using A = LayoutAttribute;

// Only the two centres are tied here, so width and height must come from constraints the children
// add to the container. The panel must already be owned by a shared_ptr, because shared_from_this
// throws otherwise; that rules out a call from the panel's constructor.
std::shared_ptr<View> addCentredContainer(View& panel) {
    auto container = View::make();
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->setBackgroundColor(Color::clear());
    panel.addSubview(container);
    auto self = std::static_pointer_cast<View>(panel.shared_from_this());
    addConstraint(panel, equal(container, A::CenterX, self, A::CenterX));
    addConstraint(panel, equal(container, A::CenterY, self, A::CenterY));
    return container;
}

// ---------------------------------------------------------------- DotView

void DotView::drawContent(platform::graphics::Context& context, const Rect&) const {
    context.setFillColor(Color::whiteColor());
    // The bounds argument is ignored. The circle fills the dot exactly because the indicator
    // constrains each dot to 2 by 2; another size there would need a change here too.
    context.fillEllipse(Rect{{0, 0}, {2, 2}});
}

// ---------------------------------------------------------------- the indicator

UpgradeQuendleSystemCheckingForUpdatesIndicatorView::~UpgradeQuendleSystemCheckingForUpdatesIndicatorView() {
    QLogInfo("");
}

void UpgradeQuendleSystemCheckingForUpdatesIndicatorView::didFinishCreation() {
    installViewLayout();
    setBackgroundColor(Color::clear());
    ViewDictionary views;
    // The names are the keys that the visual format below looks up, so they must match it. The
    // order of creation is also the subview order, from which startAnimating derives the delays.
    for (const char* name : {"firstDot", "secondDot", "thirdDot"}) {
        auto dot = View::create<DotView>(Rect{});
        dot->setBackgroundColor(Color::clear());
        dot->setTranslatesAutoresizingMaskIntoConstraints(false);
        addSubview(dot);
        views[name] = dot;
    }
    // With these gaps the dots cover 0 to 2, 4 to 6 and 8 to 10, which is where the width of 10 in
    // indicatorView() comes from.
    addConstraints(*this, constraintsWithVisualFormat("H:|-(0)-[firstDot(2)]-(2)-[secondDot(2)]-(2)-[thirdDot(2)]",
                                                      LayoutFormatOptions{}, {}, views));
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // The dictionary's own order does not matter here, as each dot gets the same two constraints.
    for (const auto& [name, dot] : views) {
        addConstraint(*this, equalToConstant(dot, A::Height, 2));
        addConstraint(*this, equal(dot, A::CenterY, self, A::CenterY));
    }
}

void UpgradeQuendleSystemCheckingForUpdatesIndicatorView::startAnimating() {
    double delay = 0;
    for (const auto& dot : subviews()) {
        // Set outside the animation block, the small scale is the starting value, and the identity
        // set inside the block is the end value.
        dot->setTransform(AffineTransform::scale(0.01, 0.01));
        // The weak pointer keeps the animation block from holding a dot alive; if the dot is gone,
        // the block does nothing.
        std::weak_ptr<View> weak = dot;
        View::animate(0.7, delay, AnimationOptions::Repeat | AnimationOptions::Autoreverse, [weak] {
            if (auto d = weak.lock()) d->setTransform(AffineTransform::identity());
        });
        delay += 0.2;
    }
}

void UpgradeQuendleSystemCheckingForUpdatesIndicatorView::stopAnimating() {
    for (const auto& dot : subviews()) {
        // The full-size transform is what remains once the animations are gone. They repeat
        // without end, so they have to be removed explicitly.
        dot->setTransform(AffineTransform::identity());
        dot->layer()->removeAllAnimations();
    }
}

// ---------------------------------------------------------------- the checking panel

UpgradeQuendleSystemCheckingForUpdatesView::~UpgradeQuendleSystemCheckingForUpdatesView() { QLogInfo(""); }

void UpgradeQuendleSystemCheckingForUpdatesView::didFinishCreation() {
    installViewLayout();
    setBackgroundColor(Color::clear());
    indicatorContainerView();
    indicatorLable();
    indicatorView();
}

void UpgradeQuendleSystemCheckingForUpdatesView::startAnimating() { indicatorView()->startAnimating(); }

void UpgradeQuendleSystemCheckingForUpdatesView::stopAnimating() { indicatorView()->stopAnimating(); }

const std::shared_ptr<View>& UpgradeQuendleSystemCheckingForUpdatesView::indicatorContainerView() {
    if (!indicatorContainerView_) indicatorContainerView_ = addCentredContainer(*this);
    return indicatorContainerView_;
}

const std::shared_ptr<Label>& UpgradeQuendleSystemCheckingForUpdatesView::indicatorLable() {
    if (indicatorLable_) return indicatorLable_;
    auto container = indicatorContainerView();
    auto label = Label::make();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setFont(platform::graphics::Font::systemFont(14));
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(TextAlignment::Center);
    label->setBackgroundColor(Color::clear());
    label->setText(mainBundleText("正在检测更新"));
    indicatorLable_ = label;
    container->addSubview(label);
    // Top, bottom and left are fixed here, so the label gives the container its height. The right
    // edge is left to indicatorView(), which closes the chain.
    addConstraint(*container, equal(label, A::Top, container, A::Top));
    addConstraint(*container, equal(label, A::Bottom, container, A::Bottom));
    addConstraint(*container, equal(label, A::Left, container, A::Left));
    return indicatorLable_;
}

const std::shared_ptr<UpgradeQuendleSystemCheckingForUpdatesIndicatorView>&
UpgradeQuendleSystemCheckingForUpdatesView::indicatorView() {
    if (indicatorView_) return indicatorView_;
    auto container = indicatorContainerView();
    auto label = indicatorLable();
    auto indicator = View::create<UpgradeQuendleSystemCheckingForUpdatesIndicatorView>(Rect{});
    indicator->setTranslatesAutoresizingMaskIntoConstraints(false);
    indicatorView_ = indicator;
    container->addSubview(indicator);
    // The indicator starts 2 points after the label and ends at the container's right edge, so the
    // container is as wide as the label plus 2 plus 10: a label of 84 points gives 96.
    addConstraint(*container, equal(label, A::Right, indicator, A::Left, -2));
    // Raises the dots 4 points above the label's bottom edge, so they sit low beside the text like
    // an ellipsis.
    addConstraint(*container, equal(indicator, A::Bottom, label, A::Bottom, -4));
    addConstraint(*container, equal(indicator, A::Right, container, A::Right));
    // The dots' extent, so that the container holds them (the dots themselves set no size).
    addConstraint(*container, equalToConstant(indicator, A::Width, 10));
    addConstraint(*container, equalToConstant(indicator, A::Height, 2));
    return indicatorView_;
}

}  // namespace quendle
