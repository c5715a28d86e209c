/*
 * Detects volume key presses by watching the audio session's output volume and undoing each
 * change. Creation queues the session work in the background, which then queues the view and
 * notification work on the main thread, and a delayed block there fixes the reference volume. Each
 * observed change is then passed to the main thread, compared with that reference, reported to the
 * delegate and reset. The queued blocks hold the observer weakly, so releasing it early turns the
 * remaining steps into no-ops.
 */
#include "app/Models/Remote/VolumeObserver.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "platform/console/Console.h"
#include "platform/media/AudioSession.h"
#include "platform/media/VolumeView.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace quendle {

using platform::media::AudioSession;

namespace {
// The private context of the output-volume observation.
int volumeContextTag;
// Only the address matters: it is unique to this file, so it tells this observation apart from
// others on the same object.
void* const kVolumeContext = &volumeContextTag;

void logError(const platform::Error& error) {
    platform::Console::logFormat("%@", error.localizedDescription());
}
}  // namespace

std::shared_ptr<VolumeObserver> VolumeObserver::create(
    const std::shared_ptr<VolumeObserverDelegate>& delegate) {
    std::shared_ptr<VolumeObserver> observer(new VolumeObserver());
    observer->delegate_ = delegate;
    std::weak_ptr<VolumeObserver> weak = observer;
    platform::DispatchQueue::global()->async([weak] {
        if (auto self = weak.lock()) self->setUpInBackground();
    });
    return observer;
}

VolumeObserver::~VolumeObserver() {
    // The flag is set only after the observer has been registered, so an object released before
    // its background set-up ran does not remove an observation it never added.
    if (observing_ && session_)
        session_->removeObserver(this, platform::media::kOutputVolumeKey, kVolumeContext);
    if (volumeView_) volumeView_->removeFromSuperview();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void VolumeObserver::setUpInBackground() {
    // Set before the observation is registered, because handleChange drops each change while this
    // is false.
    appIsActive_ = true;
    session_ = AudioSession::sharedInstance();
    platform::Error error;
    // A failure here or in the activation below is logged and set-up carries on.
    if (!session_->setCategory(platform::media::kAudioSessionCategoryAmbient, 0, &error)) logError(error);
    if (!session_->setActive(true, &error)) logError(error);
    // Both old and new values are requested because the direction of a press is found by comparing
    // them.
    session_->addObserver(std::static_pointer_cast<Object>(shared_from_this()),
                          platform::media::kOutputVolumeKey,
                          platform::ObservingOptions::New | platform::ObservingOptions::Old, kVolumeContext);
    observing_ = true;
    std::weak_ptr<VolumeObserver> weak = std::static_pointer_cast<VolumeObserver>(shared_from_this());
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->setUpOnMainThread();
    });
}

void VolumeObserver::setUpOnMainThread() {
    auto self = std::static_pointer_cast<VolumeObserver>(shared_from_this());
    const auto windows = platform::ui::Application::shared()->windows();
    // With no window the view stays null, which the destructor allows for, and the notifications
    // and the delayed reference are still set up.
    if (!windows.empty()) {
        const auto& window = windows.front();
        const auto size = window->frame().size;
        // For a 390 by 844 window the origin is (195, 1688), horizontally centred and a full
        // window height below the bottom edge.
        volumeView_ = platform::media::VolumeView::make({{size.width / 2, size.height * 2}, {0, 0}});
        volumeView_->setAutoresizingMask(platform::ui::AutoresizingMask::FlexibleLeftMargin |
                                         platform::ui::AutoresizingMask::FlexibleRightMargin |
                                         platform::ui::AutoresizingMask::FlexibleTopMargin);
        window->addSubview(volumeView_);
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(self, &VolumeObserver::audioSessionInterrupted,
                       platform::media::kAudioSessionInterruptionNotification);
    center.addObserver(self, &VolumeObserver::applicationDidChangeActive,
                       platform::ui::kApplicationWillResignActiveNotification);
    center.addObserver(self, &VolumeObserver::applicationDidChangeActive,
                       platform::ui::kApplicationDidBecomeActiveNotification);
    std::weak_ptr<VolumeObserver> weak = self;
    platform::DispatchQueue::main()->after(1.0, [weak] {
        if (auto s = weak.lock()) s->initializeVolume();
    });
    setUp_ = true;
}

void VolumeObserver::initializeVolume() {
    // An output volume of 0.5 becomes the reference as it is and nothing is written; 1.0 is
    // lowered to kHighestReference and written back, which leaves room for a further press up to
    // register as a change.
    initialVolume_ = static_cast<double>(session_ ? session_->outputVolume() : 0.0f);
    // Set, like the clamped value, before any write to the system volume, so that handleChange can
    // recognise the change this write causes.
    hasReference_ = true;
    if (initialVolume_ > kHighestReference) {
        initialVolume_ = kHighestReference;
        setSystemVolume(initialVolume_);
    } else if (initialVolume_ < kLowestReference) {
        initialVolume_ = kLowestReference;
        setSystemVolume(initialVolume_);
    }
}

void VolumeObserver::setSystemVolume(double volume) {
    // The narrowing to float loses nothing for the reference, which is always a widened float;
    // that is what lets handleChange compare with exact equality.
    platform::media::MusicPlayerController::applicationMusicPlayer().setVolume(static_cast<float>(volume));
}

void VolumeObserver::observeValueForKey(const std::string& key, platform::Object& object,
                                        const platform::KeyValueChange& change, void* context) {
    // Changes registered under another context belong to the base class and must be passed on.
    if (context != kVolumeContext) {
        Object::observeValueForKey(key, object, change, context);
        return;
    }
    // A missing or non-numeric value is read as 0.
    const float newValue =
        change.newValue ? static_cast<float>(change.newValue->asDouble().value_or(0)) : 0.0f;
    const float oldValue =
        change.oldValue ? static_cast<float>(change.oldValue->asDouble().value_or(0)) : 0.0f;
    std::weak_ptr<VolumeObserver> weak = std::static_pointer_cast<VolumeObserver>(shared_from_this());
    performBlockOnMainThread([weak, newValue, oldValue] {
        if (auto self = weak.lock()) self->handleChange(newValue, oldValue);
    });
}

// With a reference of 0.5, a press that moves the volume to 0.5625 is reported as up and then
// reset; the reset arrives as a new change to 0.5, equals the reference and stops here, so it is
// not reported as a press down.
void VolumeObserver::handleChange(float newValue, float oldValue) {
    if (!appIsActive_) return;
    // Before the reference exists a change cannot be our own reset.
    if (hasReference_ && static_cast<double>(newValue) == initialVolume_) return;
    if (auto d = delegate_.lock()) {
        if (newValue > oldValue)
            d->volumeObserverDidTurnUp(*this);
        else
            d->volumeObserverDidTurnDown(*this);
    }
    // Without a reference a reset would silence the phone: leave the volume where the key put it.
    if (hasReference_) setSystemVolume(initialVolume_);
}

void VolumeObserver::audioSessionInterrupted(const platform::Notification& notification) {
    const auto type =
        notification.userInfoValue(platform::media::kAudioSessionInterruptionTypeKey).asInt64().value_or(-1);
    // A notification without a type reads as -1 and is ignored. Once an interruption has ended the
    // session is activated again, since the system deactivates it when the interruption begins.
    if (type != static_cast<int64_t>(platform::media::AudioSessionInterruptionType::Ended)) return;
    platform::Error error;
    if (session_ && !session_->setActive(true, &error)) logError(error);
}

void VolumeObserver::applicationDidChangeActive(const platform::Notification& notification) {
    // Serves both activity notifications, so the name alone decides: becoming active gives true,
    // resigning gives false.
    appIsActive_ = notification.name() == platform::ui::kApplicationDidBecomeActiveNotification;
}

}  // namespace quendle
