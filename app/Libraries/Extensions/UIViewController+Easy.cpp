/*
 * Adds transition-aware presenting and dismissing, navigation-bar buttons and phone dialling to
 * view controllers, with all state kept in named attachment slots on the controller. An animated
 * dismissal takes three steps: the main thread picks out the presented controller, a background
 * worker waits for its size change to end, and the main queue then starts the dismissal. Buttons
 * store their handler in a slot and find it again when tapped. Dialling builds a link from the
 * text and hands it to a web view.
 */
#include "app/Libraries/Extensions/UIViewController+Easy.h"

#include <cstdio>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/ui/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/web/WebView.h"

namespace quendle {

using namespace platform::ui;

namespace {

// These strings are the slot names and also the keys observers use:
// safeDismissViewControllerAnimated observes kTransitingSize on the presented controller, so
// setter, getter and observer must share one constant.
constexpr const char* kTransitingSize = "transitingSize";
constexpr const char* kTransitingAnimation = "transitingAnimation";
constexpr const char* kPresenting = "presenting";
constexpr const char* kDismissing = "dismissing";
constexpr const char* kLeftHandler = "leftButtonActionHandler";
constexpr const char* kRightHandler = "rightButtonActionHandler";

// A slot that holds no boolean reads as false.
bool flag(const ViewController& c, const char* name) {
    // Flags are written as booleans but read back through asDouble, so a stored number other than
    // 0 also counts as true.
    platform::Value v = c.attachedValue(name);
    auto n = v.asDouble();
    return n && *n != 0;
}

void setFlag(ViewController& c, const char* name, bool on) { c.setAttached(name, platform::Value(on)); }

void runHandler(const ViewController& c, const char* slot) {
    // An absent slot and an empty function both do nothing; calling an empty std::function would
    // throw.
    if (auto h = c.attached<std::function<void()>>(slot); h && *h) (*h)();
}

void configureButton(const std::shared_ptr<ViewController>& controller, const platform::graphics::Image& normal,
                     const platform::graphics::Image& highlighted, std::function<void()> handler, bool left) {
    // The button does not capture the handler. Its action goes through the slot for its side, so a
    // handler attached later under the same name takes effect on the existing button.
    controller->setAttached(left ? kLeftHandler : kRightHandler, std::move(handler));
    auto size = normal.size();
    // The button takes its size from the normal image: a 30 x 20 image gives a 30 x 20 button.
    auto button = Button::make(ButtonType::Custom, {0, 0, size.width, size.height});
    button->setImage(normal, ControlState::Normal);
    if (!highlighted.isNull()) button->setImage(highlighted, ControlState::Highlighted);
    // Weak, because the controller reaches the button through its navigation item, and a strong
    // capture would keep both alive.
    std::weak_ptr<ViewController> weak = controller;
    button->addAction([weak, left](Control&, const Event*) {
        if (auto c = weak.lock()) left ? leftButtonAction(*c) : rightButtonAction(*c);
    }, ControlEvents::TouchUpInside);
    auto item = BarButtonItem::makeWithCustomView(button);
    if (left) controller->navigationItem()->setLeftBarButtonItem(item);
    else controller->navigationItem()->setRightBarButtonItem(item);
}

// Space is missing here because phoneLink drops it before asking. Letters are case-sensitive: 'p'
// passes, while 'P' is escaped as %50.
bool isPhoneCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',' || c == ';' || c == '(' ||
           c == ')' || c == '-' || c == '.' || c == 'p' || c == 'w';
}

}  // namespace

bool transitingSize(const ViewController& c) { return flag(c, kTransitingSize); }
void setTransitingSize(ViewController& c, bool on) { setFlag(c, kTransitingSize, on); }
bool transitingAnimation(const ViewController& c) { return flag(c, kTransitingAnimation); }
void setTransitingAnimation(ViewController& c, bool on) { setFlag(c, kTransitingAnimation, on); }
bool presenting(const ViewController& c) { return flag(c, kPresenting); }
void setPresenting(ViewController& c, bool on) { setFlag(c, kPresenting, on); }
bool dismissing(const ViewController& c) { return flag(c, kDismissing); }
void setDismissing(ViewController& c, bool on) { setFlag(c, kDismissing, on); }

void safePresentViewController(const std::shared_ptr<ViewController>& receiver,
                               const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion) {
    if (!animated) {
        receiver->presentViewController(controller, false, std::move(completion));
        return;
    }
    // Set before the platform call, so code that runs during the presentation already sees the
    // flag.
    setPresenting(*receiver, true);
    // The completion is held back here and left to finish, which clears the flag first; the
    // completion therefore sees `presenting` as false.
    receiver->presentViewController(controller, true, nullptr);
    auto coordinator = receiver->transitionCoordinator();
    // Captures the receiver strongly, so it lives until the transition has ended and its flag is
    // cleared.
    auto finish = [receiver, completion = std::move(completion)] {
        setPresenting(*receiver, false);
        if (completion) completion();
    };
    // A refused presentation runs no transition: nothing would ever report its end.
    if (!coordinator || !controller || controller->presentingViewController() == nullptr) {
        finish();
        return;
    }
    coordinator->animateAlongsideTransition(nullptr, [finish](TransitionCoordinator&) { finish(); });
}

namespace {

// Must run on the main thread. The caller has already waited for the size change, so this part
// only marks the controllers, starts the dismissal and arranges the completion.
void dismissOnMain(const std::shared_ptr<ViewController>& receiver, std::function<void()> completion) {
    setDismissing(*receiver, true);
    // Looked up before the dismissal starts, while the receiver still reports the controller it
    // presents.
    if (auto presented = receiver->presentedViewController()) setTransitingAnimation(*presented, true);
    receiver->dismissViewController(true, nullptr);
    auto finish = [receiver, completion = std::move(completion)] {
        setDismissing(*receiver, false);
        if (auto presented = receiver->presentedViewController()) setTransitingAnimation(*presented, false);
        if (completion) completion();
    };
    // With nothing presented, no coordinator is asked for and finish runs at once, so the
    // completion is still called.
    auto coordinator = receiver->presentedViewController() ? receiver->transitionCoordinator() : nullptr;
    if (!coordinator) {
        finish();
        return;
    }
    coordinator->animateAlongsideTransition(nullptr, [finish](TransitionCoordinator&) { finish(); });
}

}  // namespace

void safeDismissViewControllerAnimated(const std::shared_ptr<ViewController>& receiver, bool animated,
                                       std::function<void()> completion) {
    if (!animated) {
        receiver->dismissViewController(false, std::move(completion));
        return;
    }
    // The presented controller is read here, on the main thread; the worker only reads its flag
    // (attached values are safe from any thread) and sleeps on a semaphore that a change of the
    // flag signals, with a timed wait as the fallback poll.
    std::weak_ptr<ViewController> presented = receiver->presentedViewController();
    auto wake = platform::DispatchSemaphore::create();
    std::shared_ptr<platform::KeyValueObservation> watch;
    if (auto p = presented.lock())
        watch = p->observe(kTransitingSize, platform::ObservingOptions::None,
                           [wake](platform::Object&, const platform::KeyValueChange&) { wake->signal(); });
    // Keeps the observation alive while the worker waits. Sharing the pair through a pointer also
    // lets the main-queue block move the completion out and reset the observation, although
    // by-value captures are const inside these lambdas.
    auto state = std::make_shared<std::pair<std::function<void()>, std::shared_ptr<platform::KeyValueObservation>>>(
        std::move(completion), std::move(watch));
    std::weak_ptr<ViewController> weakReceiver = receiver;
    platform::DispatchQueue::global(platform::DispatchQueue::Priority::Background)->async([=] {
        // The flag is read before the first wait, so a dismissal with no size change in progress
        // goes on without sleeping. A wake-up only leads to another read; it is never taken as
        // proof that the flag is false. The loop also ends when the presented controller is gone.
        for (;;) {
            auto p = presented.lock();
            if (!p || !transitingSize(*p)) break;
            // Drops the strong reference before sleeping, so the worker does not keep the
            // presented controller alive during the wait.
            p.reset();
            wake->wait(kTransitingSizePollInterval);
        }
        platform::DispatchQueue::main()->async([=] {
            // Ends the observation before the dismissal begins. If the receiver has been released
            // in the meantime, neither the dismissal nor the completion runs.
            state->second.reset();
            if (auto r = weakReceiver.lock()) dismissOnMain(r, std::move(state->first));
        });
    });
}

void configureLeftButtonWithNormalImage(const std::shared_ptr<ViewController>& controller,
                                        const platform::graphics::Image& normal,
                                        const platform::graphics::Image& highlighted, std::function<void()> handler) {
    controller->navigationItem()->setTitle("");
    configureButton(controller, normal, highlighted, std::move(handler), true);
}

void configureRightButtonWithNormalImage(const std::shared_ptr<ViewController>& controller,
                                         const platform::graphics::Image& normal,
                                         const platform::graphics::Image& highlighted, std::function<void()> handler) {
    configureButton(controller, normal, highlighted, std::move(handler), false);
}

void leftButtonAction(const ViewController& c) { runHandler(c, kLeftHandler); }
void rightButtonAction(const ViewController& c) { runHandler(c, kRightHandler); }

// Works byte by byte: "12 3/4" becomes "tel:123%2F4", with the space dropped and the slash
// escaped. A value that is not text, or is empty, gives an empty string, which dialPhoneNumber
// takes as nothing to dial.
std::string phoneLink(const platform::Value& number) {
    const std::string* text = number.stringIf();
    if (!text || text->empty()) return {};
    std::string link = "tel:";
    for (char c : *text) {
        if (c == ' ') continue;
        if (isPhoneCharacter(c)) {
            link.push_back(c);
        } else {
            // Four bytes hold the percent sign, two hex digits and the terminator. The cast to
            // unsigned char keeps bytes above 0x7F at two digits; a UTF-8 "é" becomes %C3%A9.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            link += buf;
        }
    }
    return link;
}

void dialPhoneNumber(const std::shared_ptr<ViewController>& controller, const platform::Value& number) {
    std::string link = phoneLink(number);
    if (link.empty() || !Application::shared()->canOpenURL(link)) return;
    auto web = WebView::make({});
    // Adding the web view to the controller's view gives it an owner; the local pointer ends with
    // this function, before the request need have finished.
    controller->view()->addSubview(web);
    web->loadRequest(link);
}

double width(ViewController& c) { return c.view()->bounds().size.width; }
double height(ViewController& c) { return c.view()->bounds().size.height; }

// With a 20-point status bar and a visible 44-point navigation bar this is 64; with the bar
// hidden, or no navigation controller, it is 20.
double perferedY(ViewController& c) {
    double y = Application::shared()->statusBarFrame().size.height;
    if (auto nav = c.navigationController(); nav && !nav->isNavigationBarHidden())
        y += nav->navigationBar()->bounds().size.height;
    return y;
}

// The height left below the bars: a view 568 high with perferedY at 64 gives 504.
double perferedHeight(ViewController& c) { return height(c) - perferedY(c); }

}  // namespace quendle
