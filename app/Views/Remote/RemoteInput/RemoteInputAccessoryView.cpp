/*
 * Lays out a row of four equal buttons and turns a tap on one of them into a call of the single
 * handler, with the button's tag as the action. The loop index ties everything together: it
 * selects title and identifier, becomes the tag and gives the slot in buttons_ that the named
 * accessors read. Changing the order therefore means changing the tables, the accessors and the
 * RemoteInputActionType values together.
 */
#include "app/Views/Remote/RemoteInput/RemoteInputAccessoryView.h"

#include "app/Libraries/Logging/Log.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using A = LayoutAttribute;

std::shared_ptr<RemoteInputAccessoryView> RemoteInputAccessoryView::make(const platform::ui::Rect& frame) {
    // setUpDefaults needs shared_from_this, so it runs only once create has returned an owned
    // object.
    auto v = create<RemoteInputAccessoryView>(frame);
    v->setUpDefaults();
    return v;
}

RemoteInputAccessoryView::RemoteInputAccessoryView(const platform::ui::Rect& frame) : View(frame) {}

RemoteInputAccessoryView::~RemoteInputAccessoryView() { QLogInfo(""); }

void RemoteInputAccessoryView::setUpDefaults() {
    installViewLayout();
    setBackgroundColor(platform::ui::Color::whiteColor());
    static constexpr const char* kTitles[4] = {"取消", "上一项", "下一项", "确定"};
    static constexpr const char* kIds[4] = {"cancelButton", "previousButton", "nextButton", "confirmButton"};
    auto self = std::static_pointer_cast<RemoteInputAccessoryView>(shared_from_this());
    for (int i = 0; i < 4; ++i) {
        auto b = Button::make(ButtonType::System);
        b->setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
        b->setTranslatesAutoresizingMaskIntoConstraints(false);
        b->setTag(i);
        b->setAccessibilityIdentifier(kIds[i]);
        b->setTitle(mainBundleText(kTitles[i]), ControlState::Normal);
        // The bar owns its buttons and they own their actions, so a strong capture would form a
        // cycle and the bar would never be freed.
        std::weak_ptr<RemoteInputAccessoryView> weak = self;
        b->addAction(
            [weak](Control& sender, const Event*) {
                if (auto bar = weak.lock()) bar->action(sender);
            },
            ControlEvents::TouchUpInside);
        addSubview(b);
        buttons_[i] = b;
    }
    LayoutConstraints list;
    for (int i = 0; i < 4; ++i) {
        const auto& b = buttons_[i];
        if (i == 0) {
            list.push_back(anchor(b, A::Left).equalTo(anchor(self, A::Left)));
            list.push_back(anchor(b, A::Top).equalTo(anchor(self, A::Top)));
            list.push_back(anchor(b, A::Bottom).equalTo(anchor(self, A::Bottom)));
        } else {
            const auto& prev = buttons_[i - 1];
            list.push_back(anchor(b, A::Left).equalTo(anchor(prev, A::Right), kSpacing));
            list.push_back(anchor(b, A::Top).equalTo(anchor(prev, A::Top)));
            list.push_back(anchor(b, A::Bottom).equalTo(anchor(prev, A::Bottom)));
            // Equal widths chained from neighbour to neighbour, with both ends pinned to the bar,
            // fix the size: at 320 points each button gets (320 - 3 * 10) / 4 = 72.5.
            list.push_back(anchor(prev, A::Width).equalTo(anchor(b, A::Width)));
        }
    }
    list.push_back(anchor(buttons_[3], A::Right).equalTo(anchor(self, A::Right)));
    addConstraints(*this, list);
}

// Without a handler the tap is ignored.
void RemoteInputAccessoryView::action(Control& button) {
    if (actionHandler_) actionHandler_(button.tag());
}

}  // namespace quendle
