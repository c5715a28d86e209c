// The upgrade screen's checking panel ("正在检测更新" and three pulsing dots), its three-dot
// indicator and the dot itself (a white circle of 2 points).
#pragma once

#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/render/Renderer.h"

namespace quendle {

// A clear container added to `panel` and centred in it (its size follows from its children).
std::shared_ptr<platform::ui::View> addCentredContainer(platform::ui::View& panel);

// Fills a white circle in the square (0, 0)-(2, 2) of its own coordinates, whatever its bounds.
class DotView : public platform::ui::View, public platform::ui::DrawsContent {
public:
    explicit DotView(const platform::ui::Rect& frame = {}) : View(frame) {}
    void drawContent(platform::graphics::Context& context, const platform::ui::Rect& bounds) const override;
};

// Three dots 2 points wide and 2 apart from the indicator's left edge; they grow and shrink
// without end, 0.2 s apart, while animating.
class UpgradeQuendleSystemCheckingForUpdatesIndicatorView : public platform::ui::View {
public:
    explicit UpgradeQuendleSystemCheckingForUpdatesIndicatorView(const platform::ui::Rect& frame = {}) : View(frame) {}
    ~UpgradeQuendleSystemCheckingForUpdatesIndicatorView() override;

    // Each dot from a scale of 0.01 to full size in 0.7 s and back, repeating, delays 0, 0.2, 0.4 s;
    // each call starts the cycle afresh.
    void startAnimating();
    // The dots stand still at full size (their animations removed).
    void stopAnimating();

protected:
    void didFinishCreation() override;
};

class UpgradeQuendleSystemCheckingForUpdatesView : public platform::ui::View {
public:
    explicit UpgradeQuendleSystemCheckingForUpdatesView(const platform::ui::Rect& frame = {}) : View(frame) {}
    ~UpgradeQuendleSystemCheckingForUpdatesView() override;

    void startAnimating();
    void stopAnimating();

    const std::shared_ptr<platform::ui::View>& indicatorContainerView();
    const std::shared_ptr<platform::ui::Label>& indicatorLable();
    const std::shared_ptr<UpgradeQuendleSystemCheckingForUpdatesIndicatorView>& indicatorView();

protected:
    void didFinishCreation() override;

private:
    std::shared_ptr<platform::ui::View> indicatorContainerView_;
    std::shared_ptr<platform::ui::Label> indicatorLable_;
    std::shared_ptr<UpgradeQuendleSystemCheckingForUpdatesIndicatorView> indicatorView_;
};

}  // namespace quendle
