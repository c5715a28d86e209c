// MirrorPagePresenter: the one place that presents and dismisses the box's mirrored page.
//
// Two parties want the page, each for a reason of its own: the application observer for the box's
// foreground application (a game whose mode asks for the mirrored screen) and the remote manager for
// the box's mirror word (its show and hide messages, the heartbeat's flag). The page shows while any
// reason holds and goes when none does; while the reasons change it stays the same page, and its
// stream goes on.
//
// One transition at a time: a request made while the page is being presented or dismissed is
// carried out when that transition ends, by comparing the reasons with what shows then. Each
// request's completion runs once the request has taken effect: a show's when the page is up (true)
// or cannot be shown (false: the box has no page, there is no screen to show it from, or the
// reason was withdrawn meanwhile); a hide's at once when another reason keeps the page, else when
// the page has gone.
//
// The page is presented over whatever the source screen shows on top, and dismissed from the
// controller that presented it. When the screens under it are replaced wholesale (the connecting
// screen after a lost link, a new box), `forget` drops the reasons and the page without a
// transition: the replacement takes the page down with everything else it shows.
//
// When the page has gone, MirrorPageDidHideNotification is posted (no object, no user information),
// so that a party that left something waiting while the page showed catches up.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/controllers/ViewController.h"

namespace quendle {

inline constexpr const char* MirrorPageDidHideNotification = "MirrorPageDidHideNotification";

class MirrorPagePresenter : public std::enable_shared_from_this<MirrorPagePresenter> {
public:
    enum Reason : unsigned {
        ReasonApplication = 1,  // the foreground application's mode (the application observer)
        ReasonMirrorWord = 2,   // the box's mirror word (the remote manager)
    };

    static const std::shared_ptr<MirrorPagePresenter>& shared();

    // `reason` wants the page; it is presented over `source` (the top of what it shows) when it is
    // not up yet. `done(shown)` runs as described above.
    void show(Reason reason, const std::shared_ptr<platform::ui::ViewController>& source,
              std::function<void(bool shown)> done = {});
    // `reason` no longer wants the page.
    void hide(Reason reason, std::function<void()> done = {});
    // Drops every reason and the page, without a transition (see above). Pending completions run
    // (shows with false).
    void forget();

    bool holds(Reason reason) const { return (reasons_ & reason) != 0; }
    // The page while it is up or being presented, else none.
    std::shared_ptr<platform::ui::ViewController> page() const;
    bool isTransiting() const { return transiting_; }

private:
    struct ShowWaiter {
        Reason reason;
        std::function<void(bool)> done;
    };
    bool pageIsUp() const;
    void update();
    void present();
    void dismiss();
    // Runs the completions that the state now answers.
    void settle();

    unsigned reasons_ = 0;
    std::shared_ptr<platform::ui::ViewController> page_;
    std::weak_ptr<platform::ui::ViewController> source_;
    bool transiting_ = false;
    unsigned generation_ = 0;  // a transition's completion after `forget` changes nothing
    std::vector<ShowWaiter> showWaiters_;
    std::vector<std::function<void()>> hideWaiters_;
};

}  // namespace quendle
