// RemoteManager: the phone's half of the box's remote text entry and of its
// switch to the mirrored screen, and the relay of the box's messenger requests.
//
// It reads the control channel's "LoginAndPay" and "RemoteInput" frames, keeps
// which of its two overlays is shown — the text entry window (source 1) and the
// mirrored page (source 0), the page through MirrorPagePresenter as the mirror
// word's reason for it — and moves between them by one transition at a time: a request that arrives while a transition runs only stores its
// destination, and the running transition carries out the last destination of
// each source when it ends. It sends the text entry's messages (UUID, text,
// actions) back to the box.
//
//   RemoteTransitionType: 1 show motion, 2 hide motion, 3 show input, 4 hide
//   input
//
// Requests are dropped on a secondary player's phone (controller mode 1), and
// motion requests for a box that hosts several players. Typed text goes to the
// box as its protocol has it (in clear, also for secure fields); no log line
// carries it.
//
// Main thread: the channel's callbacks and the notification handlers move their
// work there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/Controllers/Remote/RemoteInputViewController.h"
#include "app/Models/Communication/ApplicationCommunicationManager.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "app/Models/Remote/RemoteInputMessages.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "platform/core/Object.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ViewController.h"

namespace platform {
class Notification;
}

namespace quendle {

inline constexpr const char* kRemoteInputModuleName = "RemoteInput";

enum RemoteTransitionSourceType : uint64_t {
    RemoteTransitionSourceTypeMotion = 0,
    RemoteTransitionSourceTypeInput = 1
};
enum RemoteTransitionType : uint64_t {
    RemoteTransitionTypeNone = 0,
    RemoteTransitionTypeShowMotion = 1,
    RemoteTransitionTypeHideMotion = 2,
    RemoteTransitionTypeShowInput = 3,
    RemoteTransitionTypeHideInput = 4,
};

class RemoteManager : public platform::Object,
                      public DefaultTCPManagerDelegate,
                      public RemoteInputViewControllerDelegate {
public:
    // A coordinator registered with the control channel and its notifications.
    static std::shared_ptr<RemoteManager> create();
    ~RemoteManager() override;

    std::shared_ptr<platform::ui::ViewController> sourceViewController() const { return source_.lock(); }
    void setSourceViewController(const std::shared_ptr<platform::ui::ViewController>& c) { source_ = c; }
    // The mirrored page while the box's mirror word keeps it (MirrorPagePresenter); a coordinator
    // made after a lost control channel finds the page its predecessor asked for.
    std::shared_ptr<platform::ui::ViewController> remoteMotionViewController() const;
    std::shared_ptr<RemoteInputViewController> remoteInputViewController() const { return input_.lock(); }
    // The text entry window (made on first use).
    const std::shared_ptr<platform::ui::Window>& remoteInputWindow();
    bool hasRemoteInputWindow() const { return window_ != nullptr; }
    const std::shared_ptr<RemoteInputMessagePublicKey>& remoteInputMessagePublicKeyToUse() const {
        return key_;
    }
    const std::shared_ptr<RemoteInputMessageEditInfo>& remoteInputMessageEditInfoToUse();
    const std::shared_ptr<ApplicationCommunicationManager>& applicationCommunicationManager();

    uint64_t currentMotionType() const { return currentMotion_; }
    uint64_t currentInputType() const { return currentInput_; }
    uint64_t destinationMotionType() const { return destinationMotion_; }
    uint64_t destinationInputType() const { return destinationInput_; }
    bool isTransiting() const { return transiting_; }
    bool idle() const;

    void connectToLoginAndPaymentModule();
    void checkConnectionWithLoginAndPaymentModule();

    // Control channel: frames of "LoginAndPay" and "RemoteInput" (callback
    // queue).
    void defaultTCPManager(DefaultTCPManager& manager, const DefaultTCPMessage& message) override;
    using DefaultTCPManagerDelegate::defaultTCPManager;
    // The dispatch on the main thread.
    void didReadMessage(const DefaultTCPMessage& message);

    void transitWithSourceType(uint64_t source, uint64_t type);

    // Text entry screen.
    void remoteInputViewControllerRequestUUID(RemoteInputViewController* screen) override;
    void remoteInputViewControllerDidChangeText(RemoteInputViewController& screen,
                                                const std::string& text) override;
    void remoteInputViewControllerWillPerformAction(RemoteInputViewController& screen, int64_t action,
                                                    bool animated, std::function<void()> completion) override;

    void actionWithType(int64_t action, const std::shared_ptr<RemoteInputMessageEditInfo>& info,
                        bool animated, std::function<void()> completion);
    void cleanCurrentRemoteInputAnimated(bool animated);

    void receiveShakeEvent(const platform::Notification& notification);
    void correctTransitionStateWithValue(const platform::Notification& notification);
    void foreceFlushVideoFrame(const platform::Notification& notification);
    void applicationWillTerminate(const platform::Notification& notification);

private:
    RemoteManager() = default;
    void subscribe();
    void loginDispatch(wire::Bytes bytes);
    void inputDispatch(wire::Bytes bytes);
    void sendRemoteInput(ByteMessage& message);
    void willTransit(uint64_t source, uint64_t type, std::function<void(bool)> completion);
    void didTransit(uint64_t source, uint64_t type);
    void closeRemoteInputWindow();

    std::weak_ptr<platform::ui::ViewController> source_;
    std::shared_ptr<platform::ui::Window> window_;
    std::weak_ptr<RemoteInputViewController> input_;
    std::shared_ptr<ApplicationCommunicationManager> communication_;
    std::shared_ptr<RemoteInputMessagePublicKey> key_;
    std::shared_ptr<RemoteInputMessageEditInfo> editInfo_;
    uint64_t currentMotion_ = 0, currentInput_ = 0, destinationMotion_ = 0, destinationInput_ = 0;
    bool transiting_ = false;
};

}  // namespace quendle
