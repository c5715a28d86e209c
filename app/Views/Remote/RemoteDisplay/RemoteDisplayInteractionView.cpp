/*
 * Turns touch events into remote-control packets. An entry point leaves out the ignored fingers,
 * sendTouchType splits landings and lifts into one packet per finger, and innerSendTouchType gives
 * out slots, fills in the points and sends. A finger is in recorded_ while it holds a slot, with
 * its bit set in pointStatus_, and in exceptions_ while it is ignored. Touches run on the main
 * thread; the two timers run on the shared thread and follow the superview, with attachment_
 * telling a queued start whether it is still wanted.
 */
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"

#include <algorithm>

#include "app/Libraries/Extensions/NSThread+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/RemoteControl/PVRCMsgMultiTouch.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "app/Views/Remote/JoystickPad/UITouch+Quendle.h"
#include "platform/graphics/AspectRatio.h"
#include "platform/core/Clock.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Application.h"

namespace quendle {

using namespace platform::ui;

namespace {

// The hub's remote-control channel; packets made while it does not exist are dropped.
class HubSender : public RemoteDisplayPacketSender {
public:
    void sendMessage(BaseRemoteMessage& message) override {
        // The channel is looked up for each packet, so one that comes or goes between packets
        // needs no new sender.
        if (auto channel = ApplicationManager::sharedManager()->remoteControlManager()) channel->sendMessage(message);
    }
    double previousSendTime() override {
        auto channel = ApplicationManager::sharedManager()->remoteControlManager();
        // With 0 the silence looks as long as the up-time, so keep-awake packets are still made
        // and then dropped in sendMessage.
        return channel ? channel->previousSendTime() : 0;
    }
};

// Guards gSender, which both the main thread and the shared thread fetch. Each caller gets its own
// shared_ptr, so a replaced sender lives until the caller is done with it.
std::mutex gSenderMutex;
std::shared_ptr<RemoteDisplayPacketSender> gSender;

bool contains(const TouchSet& set, const TouchPtr& touch) {
    return std::find(set.begin(), set.end(), touch) != set.end();
}

void erase(TouchSet& set, const TouchPtr& touch) { set.erase(std::remove(set.begin(), set.end(), touch), set.end()); }

}  // namespace

std::shared_ptr<RemoteDisplayPacketSender> RemoteDisplayPacketSender::current() {
    std::lock_guard lock(gSenderMutex);
    // Also the way back after setCurrent(nullptr): the next caller makes a new HubSender.
    if (!gSender) gSender = std::make_shared<HubSender>();
    return gSender;
}

void RemoteDisplayPacketSender::setCurrent(std::shared_ptr<RemoteDisplayPacketSender> sender) {
    std::lock_guard lock(gSenderMutex);
    gSender = std::move(sender);
}

std::shared_ptr<RemoteDisplayInteractionView> RemoteDisplayInteractionView::make(const Rect& frame) {
    auto view = View::create<RemoteDisplayInteractionView>(frame);
    // Runs only once a shared_ptr owns the view, because doInitialization calls shared_from_this,
    // which cannot work inside the constructor.
    view->doInitialization();
    return view;
}

RemoteDisplayInteractionView::~RemoteDisplayInteractionView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    LoggingClient::sharedClient()->print("", "-[RemoteDisplayInteractionView dealloc]", 62);
    stopTimers();
}

void RemoteDisplayInteractionView::doInitialization() {
    platform::NotificationCenter::defaultCenter().addObserver(
        std::static_pointer_cast<RemoteDisplayInteractionView>(shared_from_this()),
        &RemoteDisplayInteractionView::interfaceWillTurn, kApplicationWillChangeStatusBarOrientationNotification);
    needTouchEvent_ = false;
    setBackgroundColor(platform::graphics::Color::clear());
    setMultipleTouchEnabled(true);
    recorded_.clear();
    exceptions_.clear();
    pointStatus_.store(0, std::memory_order_release);
    std::fill(std::begin(generations_), std::end(generations_), 0);
    PVRCMsgPointStatusUpdate::resetSeq();
}

void RemoteDisplayInteractionView::setPointStatus(int32_t status) {
    // exchange returns the former mask, so an unchanged mask posts nothing. A second finger takes
    // the mask from 1 to 3 and posts again, with the same value 1.
    if (pointStatus_.exchange(status, std::memory_order_acq_rel) == status) return;
    platform::NotificationCenter::defaultCenter().post(RemoteDisplayInteractionViewActiveNotification, nullptr,
                                                       {{InteractionActiveKey, int64_t(status != 0 ? 1 : 0)}});
}

bool RemoteDisplayInteractionView::isException(const TouchPtr& touch) const { return contains(exceptions_, touch); }

bool RemoteDisplayInteractionView::isRecorded(const TouchPtr& touch) const { return contains(recorded_, touch); }

// Keeps the order of its input; sendTouchType takes the front finger as the one for Down, Up or
// Move.
TouchSet RemoteDisplayInteractionView::touchLegal(const TouchSet& touches) const {
    TouchSet legal;
    for (const auto& t : touches)
        if (!isException(t)) legal.push_back(t);
    return legal;
}

// ---------------------------------------------------------------- the picture

Rect RemoteDisplayInteractionView::pictureRect() const {
    const std::optional<Size> shape = pictureShape_ ? pictureShape_() : std::nullopt;
    return shape ? platform::graphics::makeRectWithAspectRatioInsideRect(*shape, bounds()) : bounds();
}

Point RemoteDisplayInteractionView::pointOnBoxScreen(Point point) const {
    const Rect picture = pictureRect();
    const auto screen = RemoteControlManager::mainScreenBounds();
    // x is spread over the longer side whichever way the phone is held. With a picture 800 by 450
    // whose top is at y 75, and a screen of 1000 by 500, the point (400, 300) has shares 0.5 and
    // 0.5 and becomes (500, 250).
    const double longer = std::max(screen.width, screen.height), shorter = std::min(screen.width, screen.height);
    const auto share = [](double at, double from, double length) {
        // A picture without width or height gives 0 instead of a division by zero.
        return length > 0 ? std::clamp((at - from) / length, 0.0, 1.0) : 0.0;
    };
    return {share(point.x, picture.minX(), picture.width()) * longer,
            share(point.y, picture.minY(), picture.height()) * shorter};
}

void RemoteDisplayInteractionView::ignoreTouchesOffThePicture(const TouchSet& touches) {
    if (!pictureShape_) return;
    const Rect picture = pictureRect();
    auto self = std::static_pointer_cast<View>(shared_from_this());
    for (const auto& t : touches) {
        // A finger is judged only where it lands. One that already holds a slot may leave the
        // picture later and is then clamped by pointOnBoxScreen.
        if (isException(t) || isRecorded(t)) continue;
        const Point p = t->locationInView(self);
        // A finger within a point of the picture is on it: aspect-fit leaves bars thinner than a
        // pixel where the shapes nearly agree, and a finger there means the picture's edge.
        const Rect reach = picture.insetBy(-kPictureEdgeReach, -kPictureEdgeReach);
        // With the picture's top at y 75, a landing at y 74.5 is kept and clamped to the edge,
        // while one at y 73 is ignored.
        if (p.x < reach.minX() || p.x > reach.maxX() || p.y < reach.minY() || p.y > reach.maxY())
            exceptions_.push_back(t);
    }
}

// ---------------------------------------------------------------- touch entry points

void RemoteDisplayInteractionView::touchesBegan(const TouchSet& touches, const Event& event) {
    // Must come first, so that both touchLegal calls below already leave out the fingers that
    // landed on the bars.
    ignoreTouchesOffThePicture(touches);
    const TouchSet all = touchLegal(event.touchesForView(this));
    // The test is on recorded_, not on the fingers down: with one finger resting on a bar, the
    // next one on the picture still goes as Down.
    sendTouchType(recorded_.empty() ? PVRCTouchTypeDown : PVRCTouchTypePointDown, all, touchLegal(touches));
    if (needTouchEvent_)
        if (auto next = nextResponder()) next->touchesBegan(touches, event);
}

void RemoteDisplayInteractionView::touchesMoved(const TouchSet& touches, const Event& event) {
    sendTouchType(PVRCTouchTypeMove, touchLegal(event.touchesForView(this)), touchLegal(touches));
    if (needTouchEvent_)
        if (auto next = nextResponder()) next->touchesMoved(touches, event);
}

void RemoteDisplayInteractionView::ended(const TouchSet& touches, const Event& event) {
    // Only fingers holding a slot are lifted at the box (the view may have freed them all meanwhile).
    TouchSet changed;
    for (const auto& t : touchLegal(touches))
        if (isRecorded(t)) changed.push_back(t);
    if (!changed.empty()) {
        // With three fingers held and two lifted, 2 < 3 gives PointUp for both; with all three
        // lifted, Up makes the last packet the final release.
        const int64_t type = changed.size() < recorded_.size() ? PVRCTouchTypePointUp : PVRCTouchTypeUp;
        sendTouchType(type, touchLegal(event.touchesForView(this)), changed);
    }
    // Done last, because touchLegal above must still see these fingers as ignored. It also forgets
    // the fingers that were released early by releaseHeldFingers or ignoreHeldFingers.
    for (const auto& t : touches) erase(exceptions_, t);
}

void RemoteDisplayInteractionView::touchesEnded(const TouchSet& touches, const Event& event) {
    ended(touches, event);
    if (needTouchEvent_)
        if (auto next = nextResponder()) next->touchesEnded(touches, event);
}

void RemoteDisplayInteractionView::touchesCancelled(const TouchSet& touches, const Event& event) {
    ended(touches, event);
    if (needTouchEvent_)
        if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

// ---------------------------------------------------------------- packets

void RemoteDisplayInteractionView::sendTouchType(int64_t type, const TouchSet& touches, const TouchSet& subTouches) {
    // Also ends the recursion: Down and Up pass on the rest of the fingers, which may be none.
    if (touches.empty() || subTouches.empty()) return;
    switch (type) {
        case PVRCTouchTypeDown: {
            const TouchPtr c = subTouches.front();
            // Only this finger is listed, as the box has heard of no other yet. When A and B land
            // together, the packets are Down with A, then PointDown with A and B.
            innerSendTouchType(PVRCTouchTypeDown, {c}, c);
            sendTouchType(PVRCTouchTypePointDown, touches, TouchSet(subTouches.begin() + 1, subTouches.end()));
            break;
        }
        case PVRCTouchTypeUp: {
            const TouchPtr c = subTouches.front();
            const TouchSet rest(subTouches.begin() + 1, subTouches.end());
            // The others go first so that Up stays the last packet. Lifting A, B and C together
            // sends PointUp for B listing A, B, C, PointUp for C listing A, C, then Up listing A.
            sendTouchType(PVRCTouchTypePointUp, touches, rest);
            TouchSet remaining;
            // The fingers just lifted must be left out: they are no longer recorded, and
            // innerSendTouchType would give them a slot again.
            for (const auto& t : touches)
                if (!contains(rest, t)) remaining.push_back(t);
            innerSendTouchType(PVRCTouchTypeUp, remaining, c);
            break;
        }
        case PVRCTouchTypeMove:
            // One packet carries the points of all the legal fingers; only the first moved one is
            // marked as current.
            innerSendTouchType(PVRCTouchTypeMove, touches, subTouches.front());
            break;
        case PVRCTouchTypePointDown: {
            // Starts from the fingers that hold slots, so that a new one is not listed before its
            // own PointDown.
            TouchSet listed;
            for (const auto& t : touches)
                if (isRecorded(t)) listed.push_back(t);
            for (const auto& t : subTouches) {
                if (isRecorded(t)) continue;
                // A finger that finds no slot stays in this list, but it is then in exceptions_
                // and innerSendTouchType skips it in the later packets.
                listed.push_back(t);
                innerSendTouchType(PVRCTouchTypePointDown, listed, t);
            }
            break;
        }
        case PVRCTouchTypePointUp: {
            TouchSet listed = touches;
            for (const auto& t : subTouches) {
                innerSendTouchType(PVRCTouchTypePointUp, listed, t);
                // The finger has just lost its slot; left in the list, it would take a new one
                // with the next packet.
                erase(listed, t);
            }
            break;
        }
        default:
            break;
    }
}

void RemoteDisplayInteractionView::innerSendTouchType(int64_t type, const TouchSet& touches, const TouchPtr& current,
                                                      bool locate) {
    if (!current || touches.empty() || !contains(touches, current)) return;
    auto self = std::static_pointer_cast<View>(shared_from_this());
    std::vector<QuendleTouchValues> list;
    bool currentListed = false;
    for (const auto& t : touches) {
        if (isException(t)) continue;
        // Slots are given out here, the first time a finger is listed; one that gets none is left
        // out of the packet.
        if (!isRecorded(t) && !recordTouch(t)) continue;
        QuendleTouchValues& values = touchValues(t);
        // Without `locate`, x and y stay as the last located packet set them, since the finger's
        // place in the layer may have changed meanwhile.
        if (locate) {
            const Point p = pointOnBoxScreen(t->locationInView(self));
            values.setX(p.x);
            values.setY(p.y);
        }
        values.setIsCurrentPoint(t == current);
        currentListed = currentListed || t == current;
        list.push_back(values);
    }
    // A finger that found no free slot is silent: a packet about it would name no current touch.
    if (!currentListed) return;
    PVRCMsgMultiTouch message;
    message.setTouchType(type);
    message.setTouchArray(std::move(list));
    message.setScreenSize({bounds().size.width, bounds().size.height});
    RemoteDisplayPacketSender::current()->sendMessage(message);
    // Freed only after the send, so the release still carries the finger's pid and no new finger
    // holds that slot before it.
    if (type == PVRCTouchTypeUp || type == PVRCTouchTypePointUp) derecordTouch(current);
}

int8_t RemoteDisplayInteractionView::generatePID() const {
    const int32_t status = pointStatus();
    // A mask of 11 has bits 0, 1 and 3 set, so slot 2 is given; at 31 all five are taken.
    for (int k = 0; k < kSlots; ++k)
        if ((status & (1 << k)) == 0) return static_cast<int8_t>(k);
    return QuendleTouchValues::kUnsetSlot;
}

bool RemoteDisplayInteractionView::recordTouch(const TouchPtr& touch) {
    const int8_t slot = generatePID();
    if (slot == QuendleTouchValues::kUnsetSlot) {
        if (!isException(touch)) exceptions_.push_back(touch);
        return false;
    }
    // Moves on with each new owner, so a slot reused at once carries another number than before.
    generations_[slot] = static_cast<int8_t>((generations_[slot] + 1) % 8);
    QuendleTouchValues& values = touchValues(touch);
    values.setPid(slot);
    values.setPidStatus(generations_[slot]);
    recorded_.push_back(touch);
    setPointStatus(pointStatus() | (1 << slot));
    return true;
}

void RemoteDisplayInteractionView::derecordTouch(const TouchPtr& touch) {
    // A finger already dropped must not touch the mask, as its old slot may belong to another
    // finger by now.
    if (!contains(recorded_, touch)) return;
    erase(recorded_, touch);
    const int8_t slot = touchValues(touch).pid();
    if (slot >= 0 && slot < kSlots) setPointStatus(pointStatus() & ~(1 << slot));
}

// ---------------------------------------------------------------- timers

// ---------------------------------------------------------------- fingers the layer lets go

void RemoteDisplayInteractionView::ignoreHeldFingers() {
    // Their later events come from a place that is no longer the picture (the layer out of its
    // window, or the interface turned under them): they reach the box no more.
    for (const auto& t : recorded_)
        if (!isException(t)) exceptions_.push_back(t);
    recorded_.clear();
}

void RemoteDisplayInteractionView::releaseHeldFingers() {
    if (recorded_.empty()) return;
    // Each finger lifted where the box last had it: every one but the last as PointUp listing the
    // fingers still held, the last as Up.
    TouchSet held = recorded_;
    // Walks a copy, because each send removes its finger from recorded_ through derecordTouch.
    while (!held.empty()) {
        const TouchPtr finger = held.front();
        innerSendTouchType(held.size() > 1 ? PVRCTouchTypePointUp : PVRCTouchTypeUp, held, finger, false);
        held.erase(held.begin());
        // Added only after its send: innerSendTouchType skips ignored fingers, so its release
        // would otherwise never go out.
        exceptions_.push_back(finger);
    }
    recorded_.clear();
    setPointStatus(0);
}

void RemoteDisplayInteractionView::willMoveToWindow(const std::shared_ptr<platform::ui::Window>& newWindow) {
    View::willMoveToWindow(newWindow);
    // The page goes with fingers on it (the layer keeps its superview).
    if (!newWindow && window()) releaseHeldFingers();
}

void RemoteDisplayInteractionView::interfaceWillTurn(const platform::Notification&) {
    // A layer outside a window still gets this notification and has nothing to release.
    if (window()) releaseHeldFingers();
}

void RemoteDisplayInteractionView::willMoveToSuperview(const std::shared_ptr<View>& newSuperview) {
    View::willMoveToSuperview(newSuperview);
    if (newSuperview) {
        // Moving straight from one superview to another keeps the odd number; startTimers then
        // replaces the running pair.
        if (attachment_.load() % 2 == 0) attachment_.fetch_add(1);
        startTimers();
        return;
    }
    // Raised before the timers are stopped, so that a start still waiting on the shared thread
    // finds another number and does nothing.
    if (attachment_.load() % 2 == 1) attachment_.fetch_add(1);
    stopTimers();
    // Taken off its superview, the layer frees its slots without lifting the fingers at the box.
    setPointStatus(0);
    ignoreHeldFingers();
}

void RemoteDisplayInteractionView::startTimers() {
    std::weak_ptr<RemoteDisplayInteractionView> weak =
        std::static_pointer_cast<RemoteDisplayInteractionView>(shared_from_this());
    // Attached, removed and attached again, the count goes 1, 2, 3: the start queued under 1 finds
    // 3 and returns, and only the one queued under 3 makes timers.
    const uint64_t attachment = attachment_.load();
    sharedThread()->perform([weak, attachment] {
        auto self = weak.lock();
        // The view left its superview before the shared thread came to this.
        if (!self || self->attachment_.load() != attachment) return;
        auto loop = platform::RunLoop::current();
        // Declared after self and so released before it: should self be the last owner, the
        // destructor's stopTimers can still take the mutex.
        std::lock_guard lock(self->timersMutex_);
        if (auto old = self->sendPointStatusTimer_.lock()) old->invalidate();
        if (auto old = self->busyTimer_.lock()) old->invalidate();
        // The callbacks hold the view weakly, so a timer does not keep it alive and ends itself
        // once the view is gone.
        auto status = platform::Timer::create(kPointStatusInterval, true, [weak](platform::Timer& timer) {
            if (auto view = weak.lock()) view->sendPointStatus();
            else timer.invalidate();
        });
        auto busy = platform::Timer::create(kKeepAwakeInterval, true, [weak](platform::Timer& timer) {
            if (auto view = weak.lock()) view->sendNonSleepPacket();
            else timer.invalidate();
        });
        loop->addTimer(status, platform::RunLoop::kCommonModes);
        loop->addTimer(busy, platform::RunLoop::kCommonModes);
        // The members are weak too: after this task only the run loop keeps the timers alive.
        self->sendPointStatusTimer_ = status;
        self->busyTimer_ = busy;
    });
}

void RemoteDisplayInteractionView::stopTimers() {
    std::lock_guard lock(timersMutex_);
    // Either pointer may be empty, as when the view leaves before its start has run.
    if (auto t = sendPointStatusTimer_.lock()) t->invalidate();
    if (auto t = busyTimer_.lock()) t->invalidate();
    sendPointStatusTimer_.reset();
    busyTimer_.reset();
}

bool RemoteDisplayInteractionView::timersRunning() const {
    std::lock_guard lock(timersMutex_);
    auto a = sendPointStatusTimer_.lock();
    auto b = busyTimer_.lock();
    return a && a->isValid() && b && b->isValid();
}

void RemoteDisplayInteractionView::sendPointStatus() {
    // Read once, so the test and the packet use the same mask even if a finger lands in between.
    const int32_t status = pointStatus();
    if (status == 0) return;
    PVRCMsgPointStatusUpdate message;
    message.setPointStatus(status);
    RemoteDisplayPacketSender::current()->sendMessage(message);
}

void RemoteDisplayInteractionView::sendNonSleepPacket() {
    auto sender = RemoteDisplayPacketSender::current();
    // If the last packet left 3 ms ago this tick passes; at 8 ms it sends. A steady stream of
    // touch packets therefore holds keep-awake packets back.
    if (platform::Clock::uptime() - sender->previousSendTime() < kKeepAwakeSilence) return;
    MakeNetworkNotSleepRequest message;
    sender->sendMessage(message);
}

}  // namespace quendle
