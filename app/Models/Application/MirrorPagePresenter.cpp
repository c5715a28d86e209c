/*
 * Keeps the set of reasons for the mirrored page and brings the screen into line with it. Showing
 * and hiding change the reasons, queue the completion and call update, which compares the reasons
 * with what is up and presents, dismisses or settles the waiters. While a transition runs, update
 * does nothing; the transition's end calls it again, so changes made meanwhile are caught up
 * there.
 */
#include "app/Models/Application/MirrorPagePresenter.h"

#include <utility>

#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/Quendle.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {

using platform::ui::ViewController;

namespace {
void presenterLog(const char* text, int64_t line) {
    LoggingClient::sharedClient()->print(text, "-[MirrorPagePresenter update]", line);
}
}  // namespace

const std::shared_ptr<MirrorPagePresenter>& MirrorPagePresenter::shared() {
    static auto* presenter = new std::shared_ptr<MirrorPagePresenter>(std::make_shared<MirrorPagePresenter>());
    return *presenter;
}

// Transiting counts in both directions, so the page is also returned while it is being dismissed.
std::shared_ptr<ViewController> MirrorPagePresenter::page() const { return pageIsUp() || transiting_ ? page_ : nullptr; }

bool MirrorPagePresenter::pageIsUp() const { return page_ && page_->presentingViewController() != nullptr; }

void MirrorPagePresenter::show(Reason reason, const std::shared_ptr<ViewController>& source,
                               std::function<void(bool)> done) {
    // A reason is one bit, not a count: two shows for the same reason are undone by one hide.
    reasons_ |= reason;
    if (source) source_ = source;
    if (done) showWaiters_.push_back({reason, std::move(done)});
    update();
}

void MirrorPagePresenter::hide(Reason reason, std::function<void()> done) {
    reasons_ &= ~static_cast<unsigned>(reason);
    if (done) hideWaiters_.push_back(std::move(done));
    update();
}

void MirrorPagePresenter::forget() {
    // Outdates a transition still running: one begun at generation 0 finds 1 when it ends and
    // returns, so it cannot clear the flag of a newer transition.
    ++generation_;
    transiting_ = false;
    reasons_ = 0;
    page_.reset();
    settle();
}

void MirrorPagePresenter::update() {
    if (transiting_) return;
    const bool wanted = reasons_ != 0;
    if (wanted && !pageIsUp()) return present();
    if (!wanted && page_) return dismiss();
    settle();
}

void MirrorPagePresenter::present() {
    page_.reset();  // one that went by other means is not shown again
    const auto source = source_.lock();
    const auto box = Quendle::currentQuendle();
    auto page = box ? std::dynamic_pointer_cast<ViewController>(box->touchGameViewController()) : nullptr;
    if (!page || !source) {
        // Nothing to present: the reasons that asked cannot be served, and the requests end here
        // rather than wait for a presentation that never comes.
        presenterLog(!page ? "No mirrored page to show." : "No screen to show the mirrored page from.", __LINE__);
        reasons_ = 0;
        return settle();
    }
    auto presenter = source;
    while (auto above = presenter->presentedViewController()) presenter = above;
    page_ = page;
    transiting_ = true;
    std::weak_ptr<MirrorPagePresenter> weak = weak_from_this();
    const unsigned generation = generation_;
    safePresentViewController(presenter, page, true, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        self->transiting_ = false;
        if (!self->pageIsUp()) {
            presenterLog("The mirrored page was not presented.", __LINE__);
            self->page_.reset();
            self->reasons_ = 0;
        }
        // With the page up but the reasons withdrawn meanwhile, this goes on to dismiss; after a
        // failed presentation it settles, and the waiting shows get false.
        self->update();
    });
}

void MirrorPagePresenter::dismiss() {
    const auto presenting = page_->presentingViewController();
    if (!presenting) {
        // Gone already with the screens under it.
        page_.reset();
        return settle();
    }
    transiting_ = true;
    std::weak_ptr<MirrorPagePresenter> weak = weak_from_this();
    const unsigned generation = generation_;
    safeDismissViewControllerAnimated(presenting, true, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        self->transiting_ = false;
        self->page_.reset();
        // Posted after the page and the flag are cleared, so an observer may call show at once and
        // start a new presentation from a clean state.
        platform::NotificationCenter::defaultCenter().post(MirrorPageDidHideNotification);
        self->update();
    });
}

void MirrorPagePresenter::settle() {
    // The state answers every waiting request now: a show was served when its reason still holds
    // (the page is up), else withdrawn or refused; a hide is done either way.
    auto shows = std::exchange(showWaiters_, {});
    // Both lists are emptied before any completion runs: one that calls show or hide adds to the
    // fresh lists and does not disturb the loops below.
    auto hides = std::exchange(hideWaiters_, {});
    const bool up = pageIsUp();
    for (auto& waiter : shows) waiter.done(up && holds(waiter.reason));
    for (auto& done : hides) done();
}

}  // namespace quendle
