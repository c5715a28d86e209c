/*
 * Drives the box's system upgrade from the check to the finished download, and shows the release
 * notes in a web view. An UpgradeManager does the work; its callbacks come back to
 * updateWithState, which picks the visible panel and raises the prompts. The version panel reports
 * touches through delegate methods, which open the notes or read the manager's state to choose
 * between downloading, cancelling and leaving. currentState_ remembers the last state handled, so
 * a repeated report does not raise the same prompt twice. Asynchronous callbacks hold the screen
 * weakly and do nothing once it is gone.
 */
#include "app/Controllers/More/System/UpgradeQuendleSystemViewController.h"

#include <cctype>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/More/DoNotDisturbManager.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "app/Views/Shared/UIViewController+EasyHUD.h"
#include "platform/runtime/RunLoop.h"
#include "platform/text/Format.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::Color;
using A = LayoutAttribute;

namespace {

// The delayed call is found again by its target plus this name, so arming and cancelling must pass
// the same pair.
constexpr const char* kTimeoutSelector = "upgradeTimeout";

// Callers pass their own __LINE__, because expanding it in here would log this helper's line for
// all of them.
void trace(const char* function, int line) { LoggingClient::sharedClient()->print("", function, line); }

bool isWebAddress(const std::string& address) {
    std::string scheme = address.substr(0, address.find(':'));
    // The cast matters: std::tolower is undefined for negative values other than EOF, which a
    // plain char can give for non-ASCII bytes.
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return address.find("://") == scheme.size() && (scheme == "http" || scheme == "https");
}

}  // namespace

// ---------------------------------------------------------------- the upgrade screen

std::weak_ptr<UpgradeQuendleSystemViewController> UpgradeQuendleSystemViewController::weakSelf() {
    // shared_from_this needs a living shared_ptr that owns the object, so this cannot be called
    // from the constructor or the destructor.
    return std::static_pointer_cast<UpgradeQuendleSystemViewController>(shared_from_this());
}

UpgradeQuendleSystemViewController::~UpgradeQuendleSystemViewController() {
    // Teardown goes through sharedClientIfMade and the upgradeManager_ member instead of the
    // creating getter, so closing the screen does not build a manager just to stop it.
    if (auto client = LoggingClient::sharedClientIfMade())
        client->print("", "-[UpgradeQuendleSystemViewController dealloc]", __LINE__);
    platform::RunLoop::main()->cancelPerformRequests(this, kTimeoutSelector);
    if (auto alert = alertController_.lock()) alert->dismissFromPresentingViewControllerAnimated(true);
    // The box's download goes on; only its progress replies end.
    if (upgradeManager_) upgradeManager_->stopFetchingDownloadingProgressWithSuccessHandler({}, {});
    DoNotDisturbManager::sharedManager()->clean();
}

// The views are built on first request and kept in members. viewDidLoad relies on getting the same
// object back when it constrains them, and updateWithState when it shows and hides them.
const std::shared_ptr<ImageView>& UpgradeQuendleSystemViewController::logoImageView() {
    if (!logoImageView_) {
        logoImageView_ = ImageView::make(imageNamed("WhiteLogo.png"));
        // Left on, the view's frame would be turned into constraints that clash with the ones
        // viewDidLoad adds.
        logoImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    return logoImageView_;
}

const std::shared_ptr<UpgradeQuendleSystemCheckingForUpdatesView>&
UpgradeQuendleSystemViewController::checkingForUpdatesView() {
    if (!checkingForUpdatesView_) {
        checkingForUpdatesView_ = View::create<UpgradeQuendleSystemCheckingForUpdatesView>(Rect{});
        checkingForUpdatesView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    return checkingForUpdatesView_;
}

const std::shared_ptr<UpgradeQuendleSystemNoUpdatesView>& UpgradeQuendleSystemViewController::noUpdatesView() {
    if (!noUpdatesView_) {
        noUpdatesView_ = View::create<UpgradeQuendleSystemNoUpdatesView>(Rect{});
        noUpdatesView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    return noUpdatesView_;
}

const std::shared_ptr<UpgradeQuendleSystemNewVersionView>& UpgradeQuendleSystemViewController::someNewVersionView() {
    if (!someNewVersionView_) {
        someNewVersionView_ = View::create<UpgradeQuendleSystemNewVersionView>(Rect{});
        someNewVersionView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        // The delegate is this screen as a shared_ptr, so the first call has to come after
        // construction; viewDidLoad makes sure the panel exists.
        someNewVersionView_->setDelegate(std::static_pointer_cast<UpgradeQuendleSystemViewController>(shared_from_this()));
    }
    return someNewVersionView_;
}

const std::shared_ptr<UpgradeManager>& UpgradeQuendleSystemViewController::upgradeManager() {
    if (!upgradeManager_) upgradeManager_ = std::make_shared<UpgradeManager>();
    return upgradeManager_;
}

void UpgradeQuendleSystemViewController::viewDidLoad() {
    installViewLayout();
    setTitle(platform::stringWithFormat("%@%@%@", mainBundleText("升级"), Quendle::productName(), mainBundleText("系统")));
    auto root = view();
    root->setBackgroundColor(viewControllerBackgroundColor());

    auto logo = logoImageView();
    auto checking = checkingForUpdatesView();
    auto noUpdates = noUpdatesView();
    auto newVersion = someNewVersionView();
    // The root holds the constraints that tie these views together, so they have to be in its tree
    // first. The panels overlap in layout and start hidden; updateWithState shows at most one of
    // them.
    root->addSubview(logo);
    root->addSubview(checking);
    root->addSubview(noUpdates);
    root->addSubview(newVersion);
    checking->setHidden(true);
    noUpdates->setHidden(true);
    newVersion->setHidden(true);

    const auto imageSize = logo->image().size();
    addConstraint(*root, equal(logo, A::CenterX, root, A::CenterX));
    addConstraint(*root, equal(logo, A::Top, root, A::Top, 132));
    addConstraint(*root, equalToConstant(logo, A::Width, imageSize.width));
    addConstraint(*root, equalToConstant(logo, A::Height, imageSize.height));
    for (const auto& panel : {std::static_pointer_cast<View>(checking), std::static_pointer_cast<View>(noUpdates)}) {
        // The panel starts 13 points above the logo's lower edge: with the logo at 132 and an
        // image 100 high, that is 132 + 100 - 13 = 219.
        addConstraint(*root, equal(panel, A::Top, logo, A::Bottom, -13));
        addConstraint(*root, equal(panel, A::Bottom, root, A::Bottom, -2));
        addConstraint(*root, equal(panel, A::Left, root, A::Left));
        addConstraint(*root, equal(panel, A::Right, root, A::Right));
    }
    addConstraint(*root, equalToConstant(newVersion, A::Height, 181));
    addConstraint(*root, equal(newVersion, A::Bottom, root, A::Bottom));
    // The side edges come from the checking panel, which still takes part in layout while hidden;
    // taking it out of the tree would leave this panel without a horizontal position.
    addConstraint(*root, equal(newVersion, A::Left, checking, A::Left));
    addConstraint(*root, equal(newVersion, A::Right, checking, A::Right));

    // Starting from the manager's own state keeps a state it already holds from being prompted as
    // a fresh change.
    currentState_ = upgradeManager()->state();
    shouldCheckingForUpdates_ = false;

    auto weak = weakSelf();
    // Armed before the check starts, so that a completion arriving at once finds the timer to
    // cancel; armed afterwards, the timer would survive and report a failure.
    platform::RunLoop::main()->performAfterDelay(this, kTimeoutSelector, kUpgradeTimeout, [weak] {
        if (auto self = weak.lock()) self->upgradeTimeout();
    });
    upgradeManager()->startsUpgradeWithCompletion([weak](UpgradeManager& manager, const std::optional<platform::Error>&) {
        auto self = weak.lock();
        if (!self) return;
        // A report while still checking is not a result, so the timeout stays armed; any other
        // state ends the wait. The error is not read: the state alone decides what is shown.
        if (manager.state() != UpgradeStateChecking)
            platform::RunLoop::main()->cancelPerformRequests(self.get(), kTimeoutSelector);
        self->updateWithState(manager.state());
    });
}

// Turns a state into what is visible. The states that prompt compare themselves with currentState_
// and overwrite it before prompting: two DownloadCompleted reports in a row redraw the panel twice
// but prompt once.
void UpgradeQuendleSystemViewController::updateWithState(UpgradeState state) {
    auto checking = checkingForUpdatesView();
    auto noUpdates = noUpdatesView();
    auto newVersion = someNewVersionView();
    auto showNewVersion = [&](UpgradeState shown) {
        checking->setHidden(true);
        noUpdates->setHidden(true);
        newVersion->setHidden(false);
        newVersion->updateWithVersion(upgradeManager()->version(), shown);
    };
    switch (state) {
    case UpgradeStateFailed:
        checking->stopAnimating();
        checking->setHidden(true);
        noUpdates->setHidden(true);
        newVersion->setHidden(true);
        if (currentState_ != UpgradeStateFailed) {
            currentState_ = UpgradeStateFailed;
            downloadingFailed();
        }
        break;
    case UpgradeStateChecking:
        checking->setHidden(false);
        checking->startAnimating();
        noUpdates->setHidden(true);
        newVersion->setHidden(true);
        currentState_ = state;
        break;
    case UpgradeStateNoNewVersion:
        checking->stopAnimating();
        checking->setHidden(true);
        noUpdates->setHidden(false);
        newVersion->setHidden(true);
        currentState_ = state;
        break;
    case UpgradeStateNewVersionAvailable:
    case UpgradeStateDownloadRequested:
    case UpgradeStateDownloading:
        showNewVersion(state);
        currentState_ = state;
        break;
    // The panels are left as they are, so a version panel that was showing stays, and its button
    // can restart the download.
    case UpgradeStateDownloadStopped:
        if (currentState_ != UpgradeStateDownloadStopped) {
            currentState_ = UpgradeStateDownloadStopped;
            downloadingFailed();
        }
        break;
    // Passing this state is also a command: the case sends the cancel request itself, and the
    // completion calls back in with whatever state the manager has reached.
    case UpgradeStateCancelling: {
        showNewVersion(state);
        currentState_ = state;
        auto weak = weakSelf();
        upgradeManager()->cancelDownloadingWithCompletion(
            [weak](UpgradeManager& manager, const std::optional<platform::Error>&) {
                if (auto self = weak.lock()) self->updateWithState(manager.state());
            });
        break;
    }
    case UpgradeStateDownloadCompleted:
        showNewVersion(state);
        if (currentState_ != UpgradeStateDownloadCompleted) {
            currentState_ = UpgradeStateDownloadCompleted;
            downloadingSucceed();
        }
        break;
    // States without a case leave both the panels and currentState_ untouched.
    default:
        break;
    }
}

void UpgradeQuendleSystemViewController::showPrompt(const std::string& title) {
    auto weak = weakSelf();
    // The task may run after this method has returned, so it copies the title and looks the screen
    // up again. The alert is remembered weakly, for the destructor and the leaving path to dismiss
    // if it still exists.
    DoNotDisturbManager::sharedManager()->dispatchDoNotDisturbingTask([weak, title] {
        auto self = weak.lock();
        if (!self) return;
        auto alert = standardPromptStyledAlertControllerWithTitle(title, "");
        alert->presentOnViewController(self, true);
        self->alertController_ = alert;
    });
}

void UpgradeQuendleSystemViewController::downloadingSucceed() { showPrompt(mainBundleText("新版本下载完成。")); }

void UpgradeQuendleSystemViewController::downloadingFailed() {
    trace("-[UpgradeQuendleSystemViewController downloadingFailed]", __LINE__);
    showPrompt(mainBundleText("网络超时，请重试。"));
}

// Marks only the screen as failed; the manager is not told, so a later report from it can still
// replace what is shown.
void UpgradeQuendleSystemViewController::upgradeTimeout() {
    trace("-[UpgradeQuendleSystemViewController upgradeTimeout]", __LINE__);
    updateWithState(UpgradeStateFailed);
}

void UpgradeQuendleSystemViewController::refresh() { updateWithState(upgradeManager()->state()); }

// Starts the download by one of two routes: the manager's restart call when a stop or a confirmed
// cancel has set the flag, otherwise the plain start. Both completions refresh the screen before
// looking at the error, so a failure is drawn too, and fetch progress only when there was none.
void UpgradeQuendleSystemViewController::download() {
    auto weak = weakSelf();
    // Copied into the completions below, since they can outlive this call. Progress and failure
    // are handled alike: the screen is redrawn from the manager's state.
    auto refreshHandlers = [weak](UpgradeManager& manager) {
        manager.startFetchingDownloadingProgressWithSuccessHandler(
            [weak] {
                if (auto self = weak.lock()) self->refresh();
            },
            [weak](const platform::Error&) {
                if (auto self = weak.lock()) self->refresh();
            });
    };
    if (shouldCheckingForUpdates_) {
        // Shows the request at once, before the manager has answered; the completion then redraws
        // from the manager's own state.
        updateWithState(UpgradeStateDownloadRequested);
        upgradeManager()->startsDownloadingAfterCancelingWithCompletion(
            [weak, refreshHandlers](UpgradeManager& manager, const std::optional<platform::Error>& error) {
                auto self = weak.lock();
                if (!self) return;
                self->refresh();
                // On an error the flag stays set, so the next attempt takes the restart route
                // again.
                if (error) return;
                self->shouldCheckingForUpdates_ = false;
                refreshHandlers(manager);
            });
        return;
    }
    upgradeManager()->startsDownloadingWithCompletion(
        [weak, refreshHandlers](UpgradeManager& manager, const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self) return;
            self->refresh();
            if (!error) refreshHandlers(manager);
        });
}

void UpgradeQuendleSystemViewController::upgradeQuendleSystemNewVersionViewDidSelectNewVersion(
    UpgradeQuendleSystemNewVersionView&) {
    // The details screen must be owned by a shared_ptr, because its viewDidLoad calls
    // shared_from_this.
    if (auto nav = navigationController())
        nav->pushViewController(std::make_shared<NewVersionDetailsViewController>(), true);
}

void UpgradeQuendleSystemViewController::upgradeQuendleSystemNewVersionViewDidDownload(
    UpgradeQuendleSystemNewVersionView&) {
    // One button serves several actions. The manager is asked rather than currentState_, which can
    // differ, for instance after the timeout. A requested download and a running cancel fall to
    // the default, so touches then do nothing.
    switch (upgradeManager()->state()) {
    case UpgradeStateNewVersionAvailable:
        download();
        break;
    case UpgradeStateDownloadStopped:
        shouldCheckingForUpdates_ = true;
        download();
        break;
    case UpgradeStateDownloading: {
        auto alert = standardAlertStyledAlertControllerWithIndicatorType(1, mainBundleText("确定要取消下载吗？"), "");
        addStandardAlertStyledActionWithTitle(*alert, mainBundleText("取消"), RVAlertActionStyleSecondary);
        auto weak = weakSelf();
        addStandardAlertStyledActionWithTitle(*alert, mainBundleText("确定"), RVAlertActionStylePrimary,
                                              [weak](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&) {
                                                  auto self = weak.lock();
                                                  if (!self) return;
                                                  // The download may have ended while the question
                                                  // was open: a finished download is kept.
                                                  const auto now = self->upgradeManager()->state();
                                                  if (now != UpgradeStateDownloading &&
                                                      now != UpgradeStateDownloadRequested) {
                                                      self->refresh();
                                                      return;
                                                  }
                                                  // Set before the cancel goes out, so a download
                                                  // started after it uses the restart route.
                                                  self->shouldCheckingForUpdates_ = true;
                                                  self->updateWithState(UpgradeStateCancelling);
                                              });
        alert->presentOnViewController(std::static_pointer_cast<ViewController>(shared_from_this()), true);
        break;
    }
    case UpgradeStateDownloadCompleted: {
        upgradeManager()->recover();
        // Dismissed without animation, so that no alert transition is under way when the screen is
        // popped.
        if (auto alert = alertController_.lock()) alert->dismissFromPresentingViewControllerAnimated(false);
        if (auto nav = navigationController()) nav->popViewController(true);
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------- the release notes

NewVersionDetailsViewController::~NewVersionDetailsViewController() {
    if (auto client = LoggingClient::sharedClientIfMade())
        client->print("", "-[NewVersionDetailsViewController dealloc]", __LINE__);
}

const std::shared_ptr<WebView>& NewVersionDetailsViewController::webView() {
    if (!webView_) {
        webView_ = WebView::make(Rect{});
        webView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        webView_->setBackgroundColor(Color::clear());
        webView_->setDelegate(std::static_pointer_cast<NewVersionDetailsViewController>(shared_from_this()));
    }
    return webView_;
}

// The page stays empty until the address of the release notes arrives, and a missing, empty or
// non-web address leaves it so without a message. The user may have left by then, hence the weak
// pointer.
void NewVersionDetailsViewController::viewDidLoad() {
    installViewLayout();
    setTitle(mainBundleText("查看详情"));
    auto root = view();
    root->setBackgroundColor(viewControllerBackgroundColor());
    auto web = webView();
    root->addSubview(web);
    constrainEquallyToSuperview(*web);
    std::weak_ptr<NewVersionDetailsViewController> weak =
        std::static_pointer_cast<NewVersionDetailsViewController>(shared_from_this());
    fetchReleaseNotesWithCompletion(Quendle::currentQuendle(), [weak](const std::optional<std::string>& address) {
        auto self = weak.lock();
        // The box model passes on only http and https addresses; the screen checks again before it
        // opens anything the box named.
        if (!self || !address || address->empty()) return;
        if (!isWebAddress(*address)) return;
        self->webView()->loadRequest(*address);
    });
}

// The HUD put up here is taken down on success and on failure alike; without the call in the
// failure path it would stay over the page.
void NewVersionDetailsViewController::didStartLoad(WebView&) { presentHUD(*this); }

void NewVersionDetailsViewController::didFinishLoad(WebView&) { dismissHUD(*this); }

void NewVersionDetailsViewController::didFailLoad(WebView&, const std::string& error) {
    QLogError("%@", error);
    dismissHUD(*this);
}

}  // namespace quendle
