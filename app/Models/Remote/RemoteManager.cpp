/*
 * Carries out what the box asks for over its control channel: it shows and hides the mirrored
 * screen and the text entry window, opens or shares to other applications, and sends back what the
 * user types. Channel messages hop to the main thread and are dispatched by module and identifier.
 * Show and hide requests pass through transitWithSourceType, willTransit and didTransit, which run
 * one transition at a time and keep a current and a wanted state each for motion and text entry.
 * key_ marks an open text entry, and a shake or the application's end sends a cancel only while it
 * is set.
 */
#include "app/Models/Remote/RemoteManager.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/MirrorPagePresenter.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Communication/MessengerMessages.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+LoginAndPayment.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/text/Format.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::Notification;
using platform::NotificationCenter;
using namespace platform::ui;

namespace {
void appLog(const std::string& text, const char* function, int64_t line) {
    LoggingClient::sharedClient()->print(text, function, line);
}
// A macro, because the function name and line number have to expand where the log call stands, not
// inside appLog.
#define REMOTE_LOG(text) appLog((text), __PRETTY_FUNCTION__, __LINE__)

std::string typeText(uint64_t type) { return platform::stringWithFormat("%lu", type); }
}  // namespace

// Registration cannot happen in the constructor: the delegate entry and the observers need a
// shared_ptr to the manager, and shared_from_this works only once one owns it. Without a control
// channel at this moment, only the notifications are subscribed.
std::shared_ptr<RemoteManager> RemoteManager::create() {
    std::shared_ptr<RemoteManager> m(new RemoteManager());
    if (auto channel = RemoteChannels::defaultTCPManager()) channel->addDelegate(m);
    m->subscribe();
    return m;
}

RemoteManager::~RemoteManager() {
    REMOTE_LOG("");
    NotificationCenter::defaultCenter().removeObserver(this);
    // The window exists only between remoteInputWindow and closeRemoteInputWindow, so a manager
    // with no text entry open has nothing to take down.
    if (window_) {
        window_->setRootViewController(nullptr);
        window_->setHidden(true);
    }
}

void RemoteManager::subscribe() {
    auto self = std::static_pointer_cast<RemoteManager>(shared_from_this());
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(self, &RemoteManager::correctTransitionStateWithValue,
                       ScreenMirrorStateDidChangeNotification);
    center.addObserver(self, &RemoteManager::applicationWillTerminate, kApplicationWillTerminateNotification);
    center.addObserver(self, &RemoteManager::receiveShakeEvent, ShakeNotification);
    center.addObserver(self, &RemoteManager::foreceFlushVideoFrame, ForeceFlushVideoNotification);
}

// Made on first use: transparent, hidden and one level above normal windows, so that text entry
// lies over the application's own window. closeRemoteInputWindow drops it, so the next entry gets
// a new window with the screen's bounds of that time.
const std::shared_ptr<Window>& RemoteManager::remoteInputWindow() {
    if (!window_) {
        window_ = Window::make(Screen::mainScreen()->bounds());
        window_->setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
        window_->setWindowLevel(kWindowLevelNormal + 1);
        window_->setHidden(true);
    }
    return window_;
}

// One object is reused for the manager's life. A field description may come before its screen
// exists, and its values then stay here.
const std::shared_ptr<RemoteInputMessageEditInfo>& RemoteManager::remoteInputMessageEditInfoToUse() {
    if (!editInfo_) editInfo_ = std::make_shared<RemoteInputMessageEditInfo>();
    return editInfo_;
}

const std::shared_ptr<ApplicationCommunicationManager>& RemoteManager::applicationCommunicationManager() {
    if (!communication_) communication_ = ApplicationCommunicationManager::make();
    return communication_;
}

// A page that is up for another reason than the mirror word gives null, so
// correctTransitionStateWithValue counts it as not shown.
std::shared_ptr<platform::ui::ViewController> RemoteManager::remoteMotionViewController() const {
    const auto& presenter = MirrorPagePresenter::shared();
    return presenter->holds(MirrorPagePresenter::ReasonMirrorWord) ? presenter->page() : nullptr;
}

// Both tracks must pass, so one of them in another state is enough for false. It reads the states
// of finished transitions, not the wanted ones: a transition under way still counts as the state
// before it.
bool RemoteManager::idle() const {
    return (currentMotion_ == 0 || currentMotion_ == 2) && (currentInput_ == 0 || currentInput_ == 4);
}

// ---------------------------------------------------------------- messages to
// the box

namespace {
// The current box's host, empty when there is none.
std::string currentHost() {
    auto box = Quendle::currentQuendle();
    return box ? box->host().value_or("") : std::string();
}
// Does nothing when there is no control channel; the callers are not told.
void writeLoginAndPayment(uint32_t type) {
    if (auto channel = RemoteChannels::defaultTCPManager())
        channel->writeMessage(LoginAndPayment::messageWithLoginAndPaymentType(currentHost(), type));
}
}  // namespace

void RemoteManager::connectToLoginAndPaymentModule() {
    REMOTE_LOG("");
    writeLoginAndPayment(LoginAndPayment::TypeConnection);
}

void RemoteManager::checkConnectionWithLoginAndPaymentModule() {
    REMOTE_LOG("");
    writeLoginAndPayment(LoginAndPayment::TypeCheckConnection);
}

// The encoded message travels as a byte array under the same key that didReadMessage looks up on
// incoming frames. Without a channel the frame is dropped, not kept for later.
void RemoteManager::sendRemoteInput(ByteMessage& message) {
    DefaultTCPMessage frame(currentHost());
    frame.setModuleName(std::string(kRemoteInputModuleName));
    const auto data = message.dataValue();
    frame.putByteArrayValue(data, std::string(kDefaultTCPDataKey));
    if (auto channel = RemoteChannels::defaultTCPManager()) channel->writeMessage(std::move(frame));
}

// ---------------------------------------------------------------- receiving

void RemoteManager::defaultTCPManager(DefaultTCPManager&, const DefaultTCPMessage& message) {
    const auto& module = message.moduleName();
    // Filtering before the hop spares the main thread the messages of other modules.
    if (!module || (*module != LoginAndPayment::kModuleName && *module != kRemoteInputModuleName)) return;
    std::weak_ptr<RemoteManager> weak = std::static_pointer_cast<RemoteManager>(shared_from_this());
    // The block holds its own copy of the message, since the reference may not outlive this call,
    // and only a weak pointer, so a queued block does not keep the manager alive.
    performBlockOnMainThread([weak, message] {
        if (auto self = weak.lock()) self->didReadMessage(message);
    });
}

void RemoteManager::didReadMessage(const DefaultTCPMessage& message) {
    const auto* data = message.appendedData(kDefaultTCPDataKey);
    if (!data || !message.moduleName()) return;
    const auto bytes = data->bytes();
    if (*message.moduleName() == LoginAndPayment::kModuleName) {
        loginDispatch(bytes);
    } else if (*message.moduleName() == kRemoteInputModuleName) {
        inputDispatch(bytes);
    }
}

namespace {
// A messenger request whose lengths run past its bytes: nothing of it is acted on.
void dropIncomplete(const ByteMessage& message) {
    REMOTE_LOG(platform::stringWithFormat("dropped message %d: a length runs past its %d bytes", message.identifier(),
                                          message.dataLength()));
}
}  // namespace

void RemoteManager::loginDispatch(wire::Bytes bytes) {
    switch (byteMessageIdentifier(bytes)) {
        case ByteMessageIdentifierConnectionResponse: {
            ConnectionResponse response(bytes);
            auto box = Quendle::currentQuendle();
            if (!box) return;
            // The box has to take in the response first, because remoteDisplayStarted is asked
            // right after. This path only ever shows the page; a response without a started
            // display hides nothing.
            box->updateWithResponse(response);
            if (box->remoteDisplayStarted()) transitWithSourceType(0, RemoteTransitionTypeShowMotion);
            break;
        }
        case ByteMessageIdentifierOpenChirraScanner:
            applicationCommunicationManager()->openChirraAppScanning();
            break;
        case ByteMessageIdentifierMotion: {
            RemoteMotionMessage motion(bytes);
            REMOTE_LOG(platform::stringWithFormat("broadcasting type:%@\tpackage name:%@\ttype:%d",
                                                  motion.broadcastingType().value_or("(null)"),
                                                  motion.packageName().value_or("(null)"),
                                                  motion.switchingType()));
            // Any non-zero type shows the page. A payload too short for the type leaves it at 0,
            // which takes the hide branch.
            transitWithSourceType(0, motion.switchingType() != 0 ? RemoteTransitionTypeShowMotion
                                                                 : RemoteTransitionTypeHideMotion);
            break;
        }
        case ByteMessageIdentifierOpenLumo: applicationCommunicationManager()->openLumoApp(); break;
        case ByteMessageIdentifierGiftNoticeQRCode: {
            GiftNoticeQRCodeMessage m(bytes);
            // Checked before the parameters are used, so that a message cut short does not choose
            // an application to open.
            if (!m.isComplete()) return dropIncomplete(m);
            // Values 1 and 3 take the first branch and every other value the second. The gift
            // notice below splits the same way, but its second branch opens the application
            // instead of its scanner.
            if (m.parameters() == 1 || m.parameters() == 3) {
                applicationCommunicationManager()->openLumoApp();
            } else {
                applicationCommunicationManager()->openChirraAppScanning();
            }
            break;
        }
        case ByteMessageIdentifierGiftNotice: {
            GiftNoticeMessage m(bytes);
            if (!m.isComplete()) return dropIncomplete(m);
            if (m.parameters() == 1 || m.parameters() == 3) {
                applicationCommunicationManager()->openLumoApp();
            } else {
                applicationCommunicationManager()->openChirraApp();
            }
            break;
        }
        case ByteMessageIdentifierShare: {
            ShareMessage m(bytes);
            if (!m.isComplete()) return dropIncomplete(m);
            applicationCommunicationManager()->shareWithMessage(m);
            break;
        }
        default: break;
    }
}

void RemoteManager::inputDispatch(wire::Bytes bytes) {
    switch (byteMessageIdentifier(bytes)) {
        case ByteMessageIdentifierAction:
            REMOTE_LOG("ByteMessageIdentifierAction");
            // The box ended the entry: its key goes with it, so a later shake or the application's
            // end sends no cancel for an entry that no longer exists.
            key_.reset();
            transitWithSourceType(1, RemoteTransitionTypeHideInput);
            break;
        case ByteMessageIdentifierEditInfo:
            REMOTE_LOG("ByteMessageIdentifierEditInfo");
            // Updates the shared object without any transition; a text entry screen attached as
            // its delegate is told within this call.
            remoteInputMessageEditInfoToUse()->updateWithData(bytes);
            break;
        case ByteMessageIdentifierPublicKey:
            REMOTE_LOG("ByteMessageIdentifierPublicKey");
            // The key must be stored before the transition is requested: showing text entry can
            // finish inside that call, and the finish step requests a UUID only when a key is
            // held.
            key_ = std::make_shared<RemoteInputMessagePublicKey>(bytes);
            transitWithSourceType(1, RemoteTransitionTypeShowInput);
            break;
        default: break;
    }
}

// ---------------------------------------------------------------- transitions

void RemoteManager::transitWithSourceType(uint64_t source, uint64_t type) {
    // Both refusals return before a destination is recorded, so a refused request is not made up
    // for later. Controller mode 1 refuses motion and text entry alike, while a multiplayer box
    // refuses motion only.
    if (RemoteChannels::controllerMode() == 1) return;
    if (source == RemoteTransitionSourceTypeMotion) {
        auto box = Quendle::currentQuendle();
        if (box && box->supportMultiplayer()) return;
    }
    REMOTE_LOG(typeText(type));
    // The destination is recorded even while a transition runs, since that is how a request
    // arriving meanwhile is served. Only the latest counts: a hide and then a show arriving during
    // a show leave the destination at show, and didTransit starts nothing more for it.
    if (source == RemoteTransitionSourceTypeMotion) {
        destinationMotion_ = type;
    } else {
        destinationInput_ = type;
    }
    if (transiting_) return;
    std::weak_ptr<RemoteManager> weak = std::static_pointer_cast<RemoteManager>(shared_from_this());
    willTransit(source, type, [weak, source, type](bool finished) {
        auto self = weak.lock();
        if (!self) return;
        if (finished) {
            self->didTransit(source, type);
        } else {
            REMOTE_LOG("Transition will run again soon.");
        }
    });
}

void RemoteManager::willTransit(uint64_t source, uint64_t type, std::function<void(bool)> completion) {
    // Has to come before transiting_ is set. No branch of the switch finishes an unknown type, so
    // the flag would stay set and hold back every later transition.
    if (type < RemoteTransitionTypeShowMotion || type > RemoteTransitionTypeHideInput) return;
    REMOTE_LOG(typeText(type));
    if (transiting_) {
        REMOTE_LOG("Transition is in progress.");
        if (completion) completion(false);
        return;
    }
    (void)source;
    transiting_ = true;
    REMOTE_LOG("Transition started.");
    std::weak_ptr<RemoteManager> weak = std::static_pointer_cast<RemoteManager>(shared_from_this());
    // Ends every transition, at once or when the presenter calls back. The flag is cleared and the
    // new state recorded before the completion runs, because didTransit compares that state and
    // may start the next transition, which a set flag would refuse. The UUID request comes last,
    // and only for a shown text entry whose key is still held. The weak pointer covers a callback
    // that arrives after the manager is gone.
    auto finish = [weak, type, completion](const char* line) {
        auto self = weak.lock();
        if (!self) return;
        REMOTE_LOG(line);
        self->transiting_ = false;
        if (type == RemoteTransitionTypeShowMotion || type == RemoteTransitionTypeHideMotion) {
            self->currentMotion_ = type;
        } else {
            self->currentInput_ = type;
        }
        if (completion) completion(true);
        if (type == RemoteTransitionTypeShowInput && self->key_)
            self->remoteInputViewControllerRequestUUID(nullptr);
    };

    switch (type) {
        // The page is the presenter's: the mirror word is one reason for it, the foreground
        // application's mode (the application observer) another, and it stays while either holds.
        case RemoteTransitionTypeShowMotion:
            // transiting_ stays set until the presenter calls back; requests made in the meantime
            // only move the destinations.
            MirrorPagePresenter::shared()->show(MirrorPagePresenter::ReasonMirrorWord, source_.lock(),
                                                [finish](bool) { finish("Transition to show motion finsished."); });
            break;
        case RemoteTransitionTypeHideMotion:
            MirrorPagePresenter::shared()->hide(MirrorPagePresenter::ReasonMirrorWord,
                                                [finish] { finish("Transition to hide motion finsished."); });
            break;
        case RemoteTransitionTypeShowInput: {
            // A new key can arrive while the screen is already up. The screen is kept, and finish
            // still runs so that the box gets a UUID for the new entry.
            if (input_.lock()) {
                finish("Transition to show input finsished.");
                return;
            }
            auto storyboard = remoteInputStoryboard();
            auto screen = storyboard ? std::dynamic_pointer_cast<RemoteInputViewController>(
                                           storyboard->instantiateInitialViewController())
                                     : nullptr;
            if (!screen) {
                REMOTE_LOG("No text entry screen to show.");
                // Finishing is needed here too, because otherwise transiting_ would stay set and
                // no later transition could start.
                finish("Transition to show input finsished.");
                return;
            }
            screen->setDelegate(std::static_pointer_cast<RemoteManager>(shared_from_this()));
            auto& window = remoteInputWindow();
            window->setRootViewController(screen);
            window->makeKeyAndVisible();
            finish("Transition to show input finsished.");
            // Only a weak reference: the window's root view controller slot keeps the screen
            // alive, so emptying the window can release it, and lock then gives null.
            input_ = screen;
            // Setting the delegate replays nothing; the screen is called back only for
            // descriptions that arrive from now on.
            remoteInputMessageEditInfoToUse()->setDelegate(screen);
            break;
        }
        case RemoteTransitionTypeHideInput: {
            // Detached before the window closes, so a later description no longer reaches the
            // screen that is going away.
            remoteInputMessageEditInfoToUse()->setDelegate({});
            if (input_.lock()) closeRemoteInputWindow();
            finish("Transition to hide input finsished.");
            break;
        }
        default: break;
    }
}

// The field gives up the keyboard first, while it is still in the window. Each step checks what it
// needs, so a second call finds both pointers empty and does nothing, which the confirm path of
// actionWithType relies on.
void RemoteManager::closeRemoteInputWindow() {
    if (auto screen = input_.lock()) {
        if (auto field = screen->textField.lock()) field->resignFirstResponder();
    }
    if (window_) {
        window_->setRootViewController(nullptr);
        window_->setHidden(true);
        window_.reset();
    }
    input_.reset();
}

void RemoteManager::didTransit(uint64_t, uint64_t type) {
    if (type == RemoteTransitionTypeShowMotion)
        NotificationCenter::defaultCenter().post(DoNotDisturbDidStartNotification);
    if (type == RemoteTransitionTypeHideMotion)
        NotificationCenter::defaultCenter().post(DoNotDisturbDidStopNotification);
    // The page shown or gone may want the interface the other way round.
    platform::ui::ViewController::attemptRotationToDeviceOrientation();
    // Catches up with a request that came during the transition. If a hide arrived while a show
    // was running, the current state is now show and the destination hide, so the hide starts
    // here. Going through transitWithSourceType applies the controller mode and multiplayer checks
    // again.
    if (currentMotion_ != destinationMotion_) {
        REMOTE_LOG(platform::stringWithFormat("Continue to transit to types %lu", destinationMotion_));
        transitWithSourceType(0, destinationMotion_);
    }
    // If the motion transition started just above is still running, this call only records the
    // destination again, and the end of that transition brings control back here.
    if (currentInput_ != destinationInput_) {
        REMOTE_LOG(platform::stringWithFormat("Continue to transit to types %lu", destinationInput_));
        transitWithSourceType(1, destinationInput_);
    }
}

// ---------------------------------------------------------------- text entry

void RemoteManager::remoteInputViewControllerRequestUUID(RemoteInputViewController* screen) {
    // The end of a show transition passes null and leaves the text alone; a screen that asks by
    // itself has its field emptied first.
    if (screen) {
        if (auto field = screen->textField.lock()) field->setText("");
    }
    RemoteInputMessageUUID message;
    sendRemoteInput(message);
}

void RemoteManager::remoteInputViewControllerDidChangeText(RemoteInputViewController&,
                                                           const std::string& text) {
    RemoteInputMessageData message;
    message.setText(text);
    // Must follow setText, which sets the length. The cursor always goes to the end, counted in
    // bytes: a text of two characters that take 3 bytes gives cursor 3.
    message.setCursorPosition(message.textLength());
    sendRemoteInput(message);
}

void RemoteManager::remoteInputViewControllerWillPerformAction(RemoteInputViewController&, int64_t action,
                                                               bool animated,
                                                               std::function<void()> completion) {
    actionWithType(action, remoteInputMessageEditInfoToUse(), animated, std::move(completion));
}

// Sends the action to the box and, for a cancel or confirm, ends the entry here. A confirm sends
// two messages: with field options 3 the box gets 3, then 1 from the inner cancel. That inner call
// closes the window, and the outer close then finds nothing left. The completion is called after
// previous and next, and after a cancel or confirm only when no screen was up at the start.
void RemoteManager::actionWithType(int64_t action, const std::shared_ptr<RemoteInputMessageEditInfo>& info,
                                   bool animated, std::function<void()> completion) {
    // Whether a screen was shown when the action came: the screen that asks is on
    // screen until its call returns, also once the inner cancel of a confirm has
    // closed the window.
    const bool screenShown = input_.lock() != nullptr;
    RemoteInputMessageAction message;
    switch (action) {
        case RemoteInputActionTypeCancel: message.setIMEOptions(1); break;
        case RemoteInputActionTypePrevious: message.setIMEOptions(7); break;
        case RemoteInputActionTypeNext: message.setIMEOptions(5); break;
        default: message.setIMEOptions(info ? info->IMEOptions() : 0); break;
    }
    sendRemoteInput(message);
    // A confirm or a cancel ends the entry on the phone's side too.
    if (action == RemoteInputActionTypeCancel || action == RemoteInputActionTypeConfirm) key_.reset();
    if (action == RemoteInputActionTypeConfirm)
        actionWithType(RemoteInputActionTypeCancel, nullptr, false, nullptr);
    if (action == RemoteInputActionTypeCancel || action == RemoteInputActionTypeConfirm) {
        if (screenShown) {
            closeRemoteInputWindow();
            return;
        }
    }
    (void)animated;
    if (completion) completion();
}

void RemoteManager::cleanCurrentRemoteInputAnimated(bool animated) {
    std::weak_ptr<RemoteManager> weak = std::static_pointer_cast<RemoteManager>(shared_from_this());
    performBlockOnMainThread([weak, animated] {
        auto self = weak.lock();
        // The key is tested inside the block, not when the request is made. Of two requests queued
        // in a row, the first clears the key and the second sends nothing.
        if (!self || !self->key_) return;
        self->key_.reset();
        self->actionWithType(RemoteInputActionTypeCancel, nullptr, animated, nullptr);
    });
}

// ----------------------------------------------------------------
// notifications

void RemoteManager::receiveShakeEvent(const Notification&) {
    REMOTE_LOG("");
    std::weak_ptr<RemoteManager> weak = std::static_pointer_cast<RemoteManager>(shared_from_this());
    performBlockOnMainThread([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The hide goes first, so that the transition state follows the window. The cancel then
        // tells the box, and if the hide was refused or put off, actionWithType closes the screen
        // itself.
        self->transitWithSourceType(1, RemoteTransitionTypeHideInput);
        self->cleanCurrentRemoteInputAnimated(true);
    });
}

void RemoteManager::correctTransitionStateWithValue(const Notification& n) {
    const auto& value = n.userInfoValue(ScreenMirrorStateKey);
    bool shown = false;
    // A missing value is logged and counts as not shown, as does one that cannot be read as an
    // integer, so either can hide the page.
    if (value.isNull()) {
        QLogError("ScreenMirrorStateKey should not be nil");
    } else {
        shown = value.asInt64().value_or(0) != 0;
    }
    std::weak_ptr<RemoteManager> weak = std::static_pointer_cast<RemoteManager>(shared_from_this());
    performBlockOnMainThread([weak, shown] {
        auto self = weak.lock();
        if (!self) return;
        // Looked up when the block runs, so the notification is compared with the page as it is
        // then. A transition is requested only when the two differ.
        const bool pageShown = self->remoteMotionViewController() != nullptr;
        if (shown && !pageShown) self->transitWithSourceType(0, RemoteTransitionTypeShowMotion);
        if (!shown && pageShown) self->transitWithSourceType(0, RemoteTransitionTypeHideMotion);
    });
}

// Nothing is flushed on the phone; the request becomes a connection check sent to the box.
void RemoteManager::foreceFlushVideoFrame(const Notification&) { checkConnectionWithLoginAndPaymentModule(); }

void RemoteManager::applicationWillTerminate(const Notification&) { cleanCurrentRemoteInputAnimated(false); }

}  // namespace quendle
