// RemoteDisplayInteractionView: the transparent multi-touch layer over the mirrored picture. Fingers
// become multi-touch packets on the remote-control channel: up to five fingers, each holding a slot
// (0 to 4, the lowest free one) with the slot's next generation (1, 2, ... 7, 0, ...). A sixth finger
// is ignored for its whole life. The first finger goes as Down, each further one as PointDown
// listing every held finger, each lifted finger but the last as PointUp listing the fingers still
// down with itself, the last one as Up; each move event as one Move.
//
// Two timers on the shared thread's run loop run while the view has a superview: every 0.2 s the
// mask of held slots goes to the box while it is not 0, and every 0.01 s a keep-awake packet goes
// when the channel has sent nothing for 5 ms. Both read only atomics (the mask and the channel's
// last send time).
//
// The box's picture lies under the layer aspect-fit (its shape from the page): a finger reaches the
// box at its point of that picture, a finger that moves off it stays on its edge, and a finger that
// lands on the bars beside it (more than a point away) reaches nothing for its whole life. The points go into the packets on
// the channel's screen (its longer and shorter sides), so that the packet's scaling puts the
// picture's edges on the edges of the box's grid whatever the phone.
//
// A finger ends where it was: when the page goes (it starts to leave, or the layer leaves its window) or the interface
// turns while fingers hold slots, the box gets their release at the points it last had (PointUp for
// each but the last, Up for the last); taken off its own superview, the layer frees the slots
// without a word. Either way those fingers are ignored until they end, so the box never hears of a
// point the finger did not touch.
//
// Every change of the mask posts RemoteDisplayInteractionViewActiveNotification ("InteractionActiveKey"
// 1 while a slot is held, else 0) on the thread that changed it (the main thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include "app/Views/Remote/RemoteDisplay/RemoteDisplayNotifications.h"
#include "platform/ui/View.h"

namespace platform {
class Notification;
class Timer;
}

namespace quendle {

class BaseRemoteMessage;

// Where the mirrored screen's touch packets go: by default the hub's remote-control channel (dropped
// while there is none). Tests install a recorder. Called on the main thread and the shared thread.
class RemoteDisplayPacketSender {
public:
    virtual ~RemoteDisplayPacketSender() = default;
    virtual void sendMessage(BaseRemoteMessage& message) = 0;
    // Up-time of the channel's last packet of any kind (0 before the first or without a channel).
    virtual double previousSendTime() = 0;

    static std::shared_ptr<RemoteDisplayPacketSender> current();
    // None restores the hub's channel.
    static void setCurrent(std::shared_ptr<RemoteDisplayPacketSender> sender);
};

class RemoteDisplayInteractionView : public platform::ui::View {
public:
    static constexpr int kSlots = 5;
    static constexpr double kPointStatusInterval = 0.2;
    static constexpr double kKeepAwakeInterval = 0.01;
    static constexpr double kKeepAwakeSilence = 0.005;
    // How far beside the picture (points) a finger still lands on its edge.
    static constexpr double kPictureEdgeReach = 1.0;

    static std::shared_ptr<RemoteDisplayInteractionView> make(const platform::ui::Rect& frame = {});
    ~RemoteDisplayInteractionView() override;

    int32_t pointStatus() const { return pointStatus_.load(std::memory_order_acquire); }
    void setPointStatus(int32_t status);
    bool ifViewControllerNeedTouchEvent() const { return needTouchEvent_; }
    void setIfViewControllerNeedTouchEvent(bool on) { needTouchEvent_ = on; }
    // The generation given to slot k's latest owner.
    int8_t slotGeneration(int slot) const { return generations_[slot]; }
    size_t recordedCount() const { return recorded_.size(); }
    size_t exceptionCount() const { return exceptions_.size(); }
    // Whether both timers are scheduled (tests).
    bool timersRunning() const;

    // The shape of the picture drawn under the layer (any unit), asked at every touch on the main
    // thread; none, or no provider, while no picture is known: then the whole layer is the box's
    // screen.
    using PictureShapeProvider = std::function<std::optional<platform::ui::Size>()>;
    void setPictureShapeProvider(PictureShapeProvider provider) { pictureShape_ = std::move(provider); }
    // Where the picture lies in the layer's bounds.
    platform::ui::Rect pictureRect() const;
    // A point of the layer as the packets carry it: its place on the picture (clamped to the
    // picture's edges) on the channel's screen.
    platform::ui::Point pointOnBoxScreen(platform::ui::Point point) const;

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void willMoveToSuperview(const std::shared_ptr<platform::ui::View>& newSuperview) override;
    void willMoveToWindow(const std::shared_ptr<platform::ui::Window>& newWindow) override;
    // The interface is about to turn: fingers held are let go at their last points.
    void interfaceWillTurn(const platform::Notification& notification);
    // Lifts every held finger at the box where it last was, then ignores it until it ends (the
    // pages call it as they start to go, before their view slides from under the fingers).
    void releaseHeldFingers();

    std::string className() const override { return "RemoteDisplayInteractionView"; }
    explicit RemoteDisplayInteractionView(const platform::ui::Rect& frame) : View(frame) {}

private:
    using TouchSet = platform::ui::TouchSet;
    using TouchPtr = platform::ui::TouchPtr;

    void doInitialization();
    TouchSet touchLegal(const TouchSet& touches) const;
    // Fingers that land beside the picture join the ignored ones.
    void ignoreTouchesOffThePicture(const TouchSet& touches);
    void ended(const TouchSet& touches, const platform::ui::Event& event);
    void sendTouchType(int64_t type, const TouchSet& touches, const TouchSet& subTouches);
    // `locate`: the touches' points are read anew; otherwise they go as last sent.
    void innerSendTouchType(int64_t type, const TouchSet& touches, const TouchPtr& current, bool locate = true);
    // Frees the held fingers' slots without a word to the box; they are ignored until they end.
    void ignoreHeldFingers();
    bool recordTouch(const TouchPtr& touch);
    void derecordTouch(const TouchPtr& touch);
    int8_t generatePID() const;
    bool isException(const TouchPtr& touch) const;
    bool isRecorded(const TouchPtr& touch) const;
    void startTimers();
    void stopTimers();
    void sendPointStatus();
    void sendNonSleepPacket();

    std::vector<TouchPtr> recorded_;
    std::vector<TouchPtr> exceptions_;
    int8_t generations_[kSlots] = {0, 0, 0, 0, 0};
    std::atomic<int32_t> pointStatus_{0};
    bool needTouchEvent_ = false;
    PictureShapeProvider pictureShape_;

    // Made on the shared thread, stopped from the main thread.
    mutable std::mutex timersMutex_;
    std::weak_ptr<platform::Timer> sendPointStatusTimer_;
    std::weak_ptr<platform::Timer> busyTimer_;
    std::atomic<uint64_t> attachment_{0};  // odd while the view has a superview
};

}  // namespace quendle
