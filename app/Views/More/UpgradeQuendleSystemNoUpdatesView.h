// The upgrade screen's no-updates panel: "您现在使用的是最新的Quendle！" and the box's current
// version below it. Both texts are composed once, when the panel is built.
#pragma once

#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/controls/Label.h"

namespace quendle {

class UpgradeQuendleSystemNoUpdatesView : public platform::ui::View {
public:
    explicit UpgradeQuendleSystemNoUpdatesView(const platform::ui::Rect& frame = {}) : View(frame) {}
    ~UpgradeQuendleSystemNoUpdatesView() override;

    const std::shared_ptr<platform::ui::View>& indicatorContainerView();
    const std::shared_ptr<platform::ui::Label>& indicatorTitleLable();
    const std::shared_ptr<platform::ui::Label>& indicatorSubtitleLable();

protected:
    void didFinishCreation() override;

private:
    std::shared_ptr<platform::ui::View> indicatorContainerView_;
    std::shared_ptr<platform::ui::Label> indicatorTitleLable_;
    std::shared_ptr<platform::ui::Label> indicatorSubtitleLable_;
};

}  // namespace quendle
