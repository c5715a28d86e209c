/*
 * Runs the connection screen's loop from discovery to link and back. While the screen is visible
 * it owns one Search, which receives boxes from the discoverer, hands the first to the link
 * manager and listens for heartbeat notifications to learn the outcome. Each progress line goes to
 * the process-wide reporter on the thread that produced it and then, through the main queue, to
 * the status label. The root container swaps whole screens, and a screen's disappearance ends its
 * Search for good, so a new screen starts afresh. Callbacks hold weak references, so late ones
 * find nothing to act on.
 */
#include "app/Controllers/Connect/ConnectPlaceholder.h"

#include <mutex>
#include <vector>

#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/LinkScope.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Thread.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

namespace {

// Guards the reporter function, which may be replaced on one thread while another reports.
std::mutex reporterMutex;
// Never deleted, so a thread that reports during process exit still finds the function object.
std::function<void(const std::string&)>& reporter() {
    static auto* r = new std::function<void(const std::string&)>();
    return *r;
}

// Copies the function under the lock and calls it after unlocking. A reporter can then take its
// time or even call setConnectStatusReporter without a deadlock; the price is that a replaced
// reporter may still receive a line already under way.
void report(const std::string& line) {
    std::function<void(const std::string&)> r;
    {
        std::lock_guard lock(reporterMutex);
        r = reporter();
    }
    if (r) r(line);
}

}  // namespace

void setConnectStatusReporter(std::function<void(const std::string& line)> r) {
    std::lock_guard lock(reporterMutex);
    reporter() = std::move(r);
}

// Finds a box, links to the first one that answers, and searches again when the link fails.
class ConnectingPlaceholderViewController::Search : public QuendleDiscovererDelegate,
                                                    public std::enable_shared_from_this<Search> {
public:
    explicit Search(std::function<void(const std::string&)> show) : show_(std::move(show)) {}

    // Kept apart from the constructor because shared_from_this works only once a shared_ptr owns
    // the object. The observers are added before searching, so the first link's events are not
    // missed.
    void start() {
        // The blocks capture a weak pointer because the Search keeps the tokens of its own
        // observers; a strong capture could keep it alive through them.
        std::weak_ptr<Search> weak = shared_from_this();
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens_.push_back(center.addObserver(HeartbeatStateDidChangeNotification, nullptr, nullptr,
                                             [weak](const platform::Notification& n) {
                                                 if (auto self = weak.lock()) self->stateDidChange(n);
                                             }));
        tokens_.push_back(center.addObserver(HeartbeatExceptionNotificaton, nullptr, nullptr,
                                             [weak](const platform::Notification& n) {
                                                 if (auto self = weak.lock()) self->linkFailed(n);
                                             }));
        const std::string address = AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress);
        // Searches if the link may leave loopback or the address is itself loopback. Otherwise the
        // screen just states why it is idle.
        if (!LinkScope::loopbackOnly() || LinkScope::isLoopbackHost(address)) {
            search();
        } else {
            show_("not searching: the discovery address " + address +
                  " is outside loopback (set QUENDLE_DISCOVERY_ADDRESS, or pass --allow-network)");
        }
    }

    // Final for this object: nothing sets stopped_ back to false, so a search still waiting on the
    // main queue returns at once. Searching again takes a new Search.
    void stop() {
        for (auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
        tokens_.clear();
        stopped_ = true;
        if (discoverer_) discoverer_->stop();
    }

    void quendleDiscoverer(QuendleDiscoverer& discoverer, const std::shared_ptr<Quendle>& found) override {
        show_("found box " + found->description());
        // The first box wins. If A and then B are announced, both appear as found, but B goes no
        // further while linking_ is set; search() clears the flag after a failure.
        if (linking_ || stopped_) return;
        linking_ = true;
        discoverer.stop();
        LinkManager::shared()->linkToQuendle(found);
    }

private:
    void search() {
        // The screen may have disappeared during the one-second delay.
        if (stopped_) return;
        linking_ = false;
        show_("searching for boxes on " + AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress) + ":" +
              std::to_string(AppSettings::port(AppSettings::Key::DiscoveryPort)));
        // A fresh discoverer each time: the previous one would not announce a box it listed before.
        if (discoverer_) discoverer_->stop();
        discoverer_ = std::make_shared<QuendleDiscoverer>();
        discoverer_->setDelegate(shared_from_this());
        discoverer_->start();
    }

    void stateDidChange(const platform::Notification& notification) {
        // A notification without a state is shown as -1. The linked state without a current box
        // also falls through to the plain number, since there is no host to name.
        const auto state = notification.userInfoValue(HeartbeatStateKey).asInt64().value_or(-1);
        const auto box = Quendle::currentQuendle();
        if (state == HeartbeatStateLinked && box)
            show_("linked to " + box->host().value_or("?") + " (heartbeat state 3)");
        else
            show_("heartbeat state " + std::to_string(state));
    }

    // Arrives on the link's task queue; the new search starts on the main thread a second later.
    void linkFailed(const platform::Notification& notification) {
        const auto error = ErrorHolder::unwrap(notification.userInfoValue(ErrorInfoKey));
        show_("link failed: " + (error ? error->localizedDescription() : std::string("unknown error")));
        // A weak pointer lets the Search go away during the delay instead of being held for a
        // search nobody will see.
        std::weak_ptr<Search> weak = shared_from_this();
        // The retry is queued rather than run here, which leaves linking_ and the discoverer
        // untouched on the link's queue.
        platform::DispatchQueue::main()->after(1.0, [weak] {
            if (auto self = weak.lock()) self->search();
        });
    }

    std::function<void(const std::string&)> show_;
    std::shared_ptr<QuendleDiscoverer> discoverer_;
    std::vector<std::shared_ptr<platform::NotificationObserver>> tokens_;
    bool linking_ = false;
    bool stopped_ = false;
};

// ------------------------------------------------------------------------------------ connecting

ConnectingPlaceholderViewController::~ConnectingPlaceholderViewController() {
    // Covers a controller destroyed without viewDidDisappear, which would already have cleared
    // search_.
    if (search_) search_->stop();
}

void ConnectingPlaceholderViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    root->setBackgroundColor(viewControllerBackgroundColor());
    // An inset of 20 on the left and a width reduced by 40 leave equal margins: a root 320 wide
    // gives a label of 280.
    auto title = Label::make({20, 120, root->bounds().size.width - 40, 40}, "Connect to your box");
    title->setTextColor(Color::white(1.0));
    title->setFont(Font::systemFont(22));
    title->setTextAlignment(TextAlignment::Center);
    title->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    auto status = Label::make({20, 180, root->bounds().size.width - 40, 80});
    status->setTextColor(Color::white(1.0, 0.6));
    status->setFont(Font::systemFont(14));
    status->setTextAlignment(TextAlignment::Center);
    // Zero lifts the line limit, so long messages such as the refused discovery address can wrap.
    status->setNumberOfLines(0);
    status->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    status->setAccessibilityIdentifier("connectionStatus");
    root->addSubview(title);
    root->addSubview(status);
    // Just a weak reference, as the view tree owns the label; show and statusText cope with its
    // absence.
    status_ = status;
    setView(root);
}

void ConnectingPlaceholderViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // A second appearance without a disappearance in between keeps the running search.
    if (search_) return;
    std::weak_ptr<ConnectingPlaceholderViewController> weak =
        std::static_pointer_cast<ConnectingPlaceholderViewController>(shared_from_this());
    // The controller owns the Search, so a strong capture of the controller here would make a
    // cycle. Lines can come from the link's queue, hence the hop to the main queue before the
    // label is changed.
    search_ = std::make_shared<Search>([weak](const std::string& line) {
        report(line);
        platform::DispatchQueue::main()->async([weak, line] {
            if (auto self = weak.lock()) self->show(line);
        });
    });
    search_->start();
}

void ConnectingPlaceholderViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (search_) search_->stop();
    // Leaves search_ empty so that the next viewDidAppear builds a new Search; the stopped one
    // cannot be restarted.
    search_.reset();
}

void ConnectingPlaceholderViewController::show(const std::string& line) {
    if (auto status = status_.lock()) status->setText(line);
}

std::string ConnectingPlaceholderViewController::statusText() const {
    auto status = status_.lock();
    return status ? status->text() : std::string();
}

// ------------------------------------------------------------------------------------ root

void ConnectRootViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(viewControllerBackgroundColor());
    changeContentViewControllerToViewController(std::make_shared<ConnectingPlaceholderViewController>());
}

// On the main thread the new screen is in place when this returns; from another thread the swap
// happens later, and not at all if the container is gone by then. The counter changes inside the
// block, so it too is touched on the main thread, and the first screen from viewDidLoad is not
// counted.
void ConnectRootViewController::transitToInitialization() {
    std::weak_ptr<ConnectRootViewController> weak =
        std::static_pointer_cast<ConnectRootViewController>(shared_from_this());
    auto run = [weak] {
        auto self = weak.lock();
        if (!self) return;
        ++self->initializations_;
        self->changeContentViewControllerToViewController(std::make_shared<ConnectingPlaceholderViewController>());
    };
    if (platform::Thread::isMainThread())
        run();
    else
        platform::DispatchQueue::main()->async(run);
}

// Swaps children in the containment order: the old one is told it is leaving, the new one is added
// and sized, the views change places, then both transitions end. The old transition ends first, so
// the old screen stops its search before the new one starts its own. On the first call there is no
// old child and those steps are skipped.
void ConnectRootViewController::changeContentViewControllerToViewController(const std::shared_ptr<ViewController>& next) {
    auto old = current_.lock();
    // Appearance calls are made by hand only if the container is already visible; each begin below
    // is matched by an end under the same condition.
    const bool onScreen = appearanceState() == AppearanceState::Appeared;
    if (old) {
        old->willMoveToParentViewController(nullptr);
        if (onScreen) old->beginAppearanceTransition(false, false);
    }
    addChildViewController(next);
    next->view()->setFrame(view()->bounds());
    next->view()->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    if (onScreen) next->beginAppearanceTransition(true, false);
    view()->addSubview(next->view());
    if (old) {
        old->view()->removeFromSuperview();
        if (onScreen) old->endAppearanceTransition();
        old->removeFromParentViewController();
    }
    if (onScreen) next->endAppearanceTransition();
    next->didMoveToParentViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
    // Held weakly because the container's list of children owns the screen. `old` is a strong
    // reference, which keeps the outgoing screen alive until this method is done with it.
    current_ = next;
}

// The scenes hold factories, so each instantiation gets new controllers. The navigation scene
// builds its root directly rather than through the second scene, which offers the root by itself.
void registerConnectScenes() {
    StoryboardDefinition connect;
    connect.initialScene = "ConnectNavigationController";
    connect.scenes["ConnectNavigationController"] = SceneDefinition{
        [] {
            auto nav = NavigationController::make(std::make_shared<ConnectRootViewController>());
            nav->setNavigationBarHidden(true, false);
            return std::static_pointer_cast<ViewController>(nav);
        },
        nullptr, {}};
    connect.scenes["ConnectRootViewController"] =
        SceneDefinition{[] { return std::make_shared<ConnectRootViewController>(); }, nullptr, {}};
    Storyboard::registerStoryboard("Connect", connect);
}

}  // namespace quendle
