/*
 * Backs the object helpers with named slots on the object itself. Run-once and throttling state
 * sits in such slots, as do the keyboard handlers and the registration tokens. A notification
 * travels from the default center through the block made by registerFor, which finds the object
 * again by a weak reference and calls the action or handler. Removal starts from the stored token.
 * The remaining functions run blocks, read container paths and main bundle values, and compare
 * system versions by runs of digits.
 */
#include "app/Libraries/Extensions/NSObject+Easy.h"

#include <cstdio>

#include "platform/core/Clock.h"
#include "platform/device/Device.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"

namespace quendle {

namespace {

// These names are the keys of the slots on each object, so two helpers must not share one. The two
// keyboard handler slots also tell whether the object is already registered.
constexpr const char* kExtraUserInfo = "extraUserInfo";
constexpr const char* kKeyboardWillShowHandler = "keyboardWillShowHandler";
constexpr const char* kKeyboardWillHideHandler = "keyboardWillHideHandler";
constexpr const char* kPerformOnceFlag = "performOnceFlag";
constexpr const char* kSafeHandler = "safeHandler";
constexpr const char* kSafeHandlerDate = "safeHandlerDate";
// Registrations of the observation helpers, kept with the object so that they can be removed.
constexpr const char* kKeyboardWillShowObservation = "keyboardWillShowObservation";
constexpr const char* kKeyboardWillHideObservation = "keyboardWillHideObservation";
constexpr const char* kContentSizeObservation = "preferredContentSizeObservation";

using Observation = std::shared_ptr<platform::NotificationObserver>;

Observation registerFor(const std::shared_ptr<platform::Object>& object, const char* name,
                        std::shared_ptr<platform::DispatchQueue> queue,
                        std::function<void(platform::Object&, const platform::Notification&)> call) {
    // The center's block holds the object weakly, so a registration does not keep it alive. Once
    // the object is gone, lock() gives null and the notification is ignored; during a call the
    // strong reference keeps it in existence.
    std::weak_ptr<platform::Object> weak = object;
    return platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, std::move(queue), [weak, call = std::move(call)](const platform::Notification& n) {
            if (auto strong = weak.lock()) call(*strong, n);
        });
}

void unregister(platform::Object& object, const char* slot) {
    // The token is needed to unregister, so it is read before its slot is emptied. An empty slot
    // means nothing is registered, and a second call does nothing.
    if (auto token = object.attached<Observation>(slot)) {
        platform::NotificationCenter::defaultCenter().removeObserver(*token);
        object.removeAttached(slot);
    }
}

}  // namespace

// ---------------------------------------------------------------- running work

void performBlockOnMainThread(std::function<void()> block) { platform::performOnMainThread(std::move(block)); }

void performBlockOnDefaultGlobalQueue(std::function<void()> block) {
    platform::performOnDefaultGlobalQueue(std::move(block));
}

void performOnce(platform::Object& object, const std::function<void()>& block) {
    // One flag serves the whole object, not one per block: after the first call a different block
    // does not run either. An empty block uses up the flag too; setPerformOnceFlag with false arms
    // it again.
    if (performOnceFlag(object)) return;
    setPerformOnceFlag(object, true);
    if (block) block();
}

void performWithSafeHandler(platform::Object& object, std::function<void()> block, double duration) {
    if (!block) return;
    const platform::Date now = platform::Clock::now();
    // With a duration of 3 and a last run at second 10, a call at 13 is dropped and one at 13.5
    // runs. Dropped calls leave the date alone, so they do not lengthen the wait. An object
    // without a date runs the block at once.
    if (const auto last = safeHandlerDate(object); last && now.secondsSince1970 - last->secondsSince1970 <= duration)
        return;
    // The date is set before the block runs, so a call made from inside the block is already held
    // back by it.
    setSafeHandlerDate(object, now);
    // The copy stays attached to the object until another one replaces it, along with whatever the
    // block captured.
    setSafeHandler(object, block);
    block();
}

void runInMainLoopUsingBlock(const std::function<void(std::atomic<bool>& finished)>& block) {
    // The flag lives in this stack frame. Work started by the block may hold a reference to it
    // until it sets it to true, and must not touch it afterwards, because this function may then
    // have returned.
    std::atomic<bool> finished{false};
    block(finished);
    while (!finished.load()) {
        // The 0.1 s limit makes the loop look at the flag again even when it was set on another
        // thread and nothing woke the run loop.
        platform::RunLoop::current()->runMode(platform::RunLoop::kDefaultMode, platform::Clock::dateAfter(0.1));
    }
}

// ---------------------------------------------------------------- attached values

Value extraUserInfo(const platform::Object& object) { return object.attached<Value>(kExtraUserInfo).value_or(Value()); }
void setExtraUserInfo(platform::Object& object, Value value) { object.setAttached(kExtraUserInfo, std::move(value)); }

bool performOnceFlag(const platform::Object& object) {
    // An unset slot reads as a null Value, which has no integer and so counts as false.
    return object.attached<Value>(kPerformOnceFlag).value_or(Value()).asInt64().value_or(0) != 0;
}
void setPerformOnceFlag(platform::Object& object, bool flag) { object.setAttached(kPerformOnceFlag, Value(flag)); }

std::function<void()> safeHandler(const platform::Object& object) {
    return object.attached<std::function<void()>>(kSafeHandler).value_or(nullptr);
}
void setSafeHandler(platform::Object& object, std::function<void()> handler) {
    object.setAttached(kSafeHandler, std::move(handler));
}

std::optional<platform::Date> safeHandlerDate(const platform::Object& object) {
    const Value v = object.attached<Value>(kSafeHandlerDate).value_or(Value());
    // Anything but a date in the slot counts as no earlier run.
    if (const auto* d = v.dateIf()) return *d;
    return std::nullopt;
}
void setSafeHandlerDate(platform::Object& object, platform::Date date) {
    object.setAttached(kSafeHandlerDate, Value(date));
}

// ---------------------------------------------------------------- observation

void addObserverWithKeyboardWillShowHandler(const std::shared_ptr<platform::Object>& object, NotificationHandler show,
                                            NotificationHandler hide) {
    if (!object) return;
    // The two slots are checked separately, so one call may fill only one of them. A handler given
    // for a filled slot is dropped; to replace it, call removeObserverForKeyboard first.
    if (!object->hasAttached(kKeyboardWillShowHandler)) {
        // The handler is stored before the registration is made, so that a notification arriving
        // right after it finds a handler.
        object->setAttached(kKeyboardWillShowHandler, std::move(show));
        object->setAttached(kKeyboardWillShowObservation,
                            registerFor(object, kKeyboardWillShowNotification, nullptr, &keyboardWillShowAction));
    }
    if (!object->hasAttached(kKeyboardWillHideHandler)) {
        object->setAttached(kKeyboardWillHideHandler, std::move(hide));
        object->setAttached(kKeyboardWillHideObservation,
                            registerFor(object, kKeyboardWillHideNotification, nullptr, &keyboardWillHideAction));
    }
}

NotificationHandler keyboardWillShowHandler(const platform::Object& object) {
    return object.attached<NotificationHandler>(kKeyboardWillShowHandler).value_or(nullptr);
}

NotificationHandler keyboardWillHideHandler(const platform::Object& object) {
    return object.attached<NotificationHandler>(kKeyboardWillHideHandler).value_or(nullptr);
}

void keyboardWillShowAction(const platform::Object& object, const platform::Notification& notification) {
    // The handler is looked up at delivery, not bound at registration, so a notification that
    // comes after the slot was emptied does nothing.
    if (auto handler = keyboardWillShowHandler(object)) handler(notification);
}

void keyboardWillHideAction(const platform::Object& object, const platform::Notification& notification) {
    if (auto handler = keyboardWillHideHandler(object)) handler(notification);
}

void removeObserverForKeyboard(platform::Object& object) {
    unregister(object, kKeyboardWillShowObservation);
    unregister(object, kKeyboardWillHideObservation);
    // The handler slots must be emptied along with the registrations:
    // addObserverWithKeyboardWillShowHandler takes a filled one as registered and would not
    // register the object again.
    object.removeAttached(kKeyboardWillShowHandler);
    object.removeAttached(kKeyboardWillHideHandler);
}

void addPreferredContentSizeChangedObservingWithHandler(const std::shared_ptr<platform::Object>& object,
                                                        NotificationHandler handler) {
    if (!object) return;
    // Here a new handler replaces the old one, unlike the keyboard helpers. The slot holds one
    // token, so without this step the earlier registration could no longer be found for removal.
    unregister(*object, kContentSizeObservation);
    object->setAttached(kContentSizeObservation,
                        registerFor(object, kContentSizeCategoryDidChangeNotification, platform::DispatchQueue::main(),
                                    [handler = std::move(handler)](platform::Object&, const platform::Notification& n) {
                                        if (handler) handler(n);
                                    }));
}

void removePreferredContentSizeChangedObserving(platform::Object& object) { unregister(object, kContentSizeObservation); }

void removeObserverForTheKeyPath(platform::Object& receiver, const platform::Object* observer, std::string_view keyPath) {
    // Removing an observer that was never registered is not an error here.
    receiver.removeObserver(observer, keyPath);
}

// ---------------------------------------------------------------- paths

std::string documentsPath() { return platform::AppContainer::current().documentsPath(); }
std::string cachePath() { return platform::AppContainer::current().cachesPath(); }
std::string documentsURL() { return "file://" + documentsPath() + "/"; }
std::string cacheURL() { return "file://" + cachePath() + "/"; }

namespace {

// Gives the empty text when there is no main bundle, which launchImageNameForScreenHeight turns
// into nullopt.
std::string infoText(std::string_view key) {
    const auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->objectForInfoDictionaryKey(key).stringOr("") : std::string();
}

}  // namespace

std::string bundleShortVersion() { return infoText("CFBundleShortVersionString"); }
std::string bundleVersion() { return infoText("CFBundleVersion"); }
std::string bundleName() { return infoText("CFBundleName"); }
std::string bundleDisplayName() { return infoText("CFBundleDisplayName"); }
std::string bundleIdentifier() {
    const auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->bundleIdentifier() : std::string();
}

std::optional<std::string> launchImageNameForScreenHeight(double screenHeight) {
    const std::string name = infoText("UILaunchImageFile");
    if (name.empty()) return std::nullopt;
    if (screenHeight <= 480) return name;
    // The last dot counts, so "a.b.png" becomes "a.b-568h.png". Names such as "Default", ".png"
    // and "Default." have no usable extension and come back unchanged.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot == name.size() - 1) return name;
    return name.substr(0, dot) + "-568h" + name.substr(dot);
}

// ---------------------------------------------------------------- system version

int compareNumeric(std::string_view a, std::string_view b) {
    // Both texts are walked together, each with its own index, since equal numbers may differ in
    // length. For "8.10" and "8.9" the "8" and the dot match, then "10" is longer than "9" and the
    // result is 1.
    size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // Leading zeros go, but one digit always stays, so "01" equals "1" and "000" equals
            // "0".
            std::string_view da = a.substr(i, ei - i), db = b.substr(j, ej - j);
            while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
            while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order as text. Nothing is converted to an integer, so a run of any length cannot
            // overflow.
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
            i = ei, j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i, ++j;
        }
    }
    // All that was compared is equal, so the text with something left is greater: "9.3.2" comes
    // after "9.3", and "9.3" before "9.3.0".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool IsSystemVersionAtLeast(std::string_view systemVersion, double version) {
    // The shortest decimal form: "9.3", not "9.300000", whose run "300000" would order after the
    // "3" of a system version 9.3.2 and make 9.3.2 read as older than 9.3.
    char wanted[64];
    // Fifteen significant digits hide the binary rounding of 9.3, which seventeen would show.
    // Trailing zeros are lost: 10.10 is the same double as 10.1 and asks for "10.1".
    std::snprintf(wanted, sizeof wanted, "%.15g", version);
    return compareNumeric(systemVersion, wanted) >= 0;
}

bool IsSystemVersionAtLeast(double version) {
    return IsSystemVersionAtLeast(platform::Device::identity().systemVersion, version);
}

}  // namespace quendle
