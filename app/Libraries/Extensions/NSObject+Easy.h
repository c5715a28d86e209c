// NSObject(Easy): helpers that every object of the application can use. Helpers that act on an
// object take it as their first parameter; values they attach to it live in its attached slots
// (one per name, absent until set; observers of the object hear of each change).
//
// Value conversion: loosely typed values (numbers, texts, dictionaries and arrays decoded from JSON
// or property lists) read with defaults. A null Value stands for both "no object" and the null
// object and yields the default.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace platform {
class Notification;
}

namespace quendle {

using platform::Value;

// ---------------------------------------------------------------- running work

// On the main thread: runs the block at once, before returning. Elsewhere: queues it on the main
// queue and returns at once.
void performBlockOnMainThread(std::function<void()> block);
// Queues the block on the shared concurrent queue of default priority.
void performBlockOnDefaultGlobalQueue(std::function<void()> block);
// Runs the block only on the first call for this object; the flag is set before the block runs,
// so a re-entrant call does nothing.
void performOnce(platform::Object& object, const std::function<void()>& block);
// Runs the block at once unless it last ran (through this helper) at most `duration` seconds ago.
// An empty block does nothing.
void performWithSafeHandler(platform::Object& object, std::function<void()> block, double duration = 3.0);
// Runs the block at once with a "finished" flag; while the flag is still false afterwards, the
// main run loop runs in slices of 0.1 s until the flag becomes true (it may be set from any thread).
void runInMainLoopUsingBlock(const std::function<void(std::atomic<bool>& finished)>& block);

// ---------------------------------------------------------------- attached values

Value extraUserInfo(const platform::Object& object);
void setExtraUserInfo(platform::Object& object, Value value);
bool performOnceFlag(const platform::Object& object);  // false when unset
void setPerformOnceFlag(platform::Object& object, bool flag);
std::function<void()> safeHandler(const platform::Object& object);
void setSafeHandler(platform::Object& object, std::function<void()> handler);
std::optional<platform::Date> safeHandlerDate(const platform::Object& object);
void setSafeHandlerDate(platform::Object& object, platform::Date date);

// ---------------------------------------------------------------- observation

using NotificationHandler = std::function<void(const platform::Notification&)>;
// The platform's notification names.
inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kContentSizeCategoryDidChangeNotification = "UIContentSizeCategoryDidChangeNotification";

// For each of the two slots that is still empty: stores the handler and registers the object for
// the keyboard's will-show (will-hide) notification. A filled slot stays as it is and is not
// registered twice.
void addObserverWithKeyboardWillShowHandler(const std::shared_ptr<platform::Object>& object, NotificationHandler show,
                                            NotificationHandler hide);
NotificationHandler keyboardWillShowHandler(const platform::Object& object);
NotificationHandler keyboardWillHideHandler(const platform::Object& object);
// Call the stored handler, if any.
void keyboardWillShowAction(const platform::Object& object, const platform::Notification& notification);
void keyboardWillHideAction(const platform::Object& object, const platform::Notification& notification);
// Unregisters both notifications and empties both slots.
void removeObserverForKeyboard(platform::Object& object);
// Registers the handler for the text-size change notification, delivered on the main queue; an
// empty handler is never called.
void addPreferredContentSizeChangedObservingWithHandler(const std::shared_ptr<platform::Object>& object,
                                                        NotificationHandler handler);
void removePreferredContentSizeChangedObserving(platform::Object& object);
// Removes a key-value observer from the receiver; nothing happens when it was not registered.
void removeObserverForTheKeyPath(platform::Object& receiver, const platform::Object* observer, std::string_view keyPath);

// ---------------------------------------------------------------- paths

// The application container's Documents and Caches folders, as paths and as file URLs.
std::string documentsPath();
std::string cachePath();
std::string documentsURL();
std::string cacheURL();

// The main bundle's property-list values ("CFBundleShortVersionString", "CFBundleVersion",
// "CFBundleName", "CFBundleDisplayName") and identifier; empty when absent.
std::string bundleShortVersion();
std::string bundleVersion();
std::string bundleName();
std::string bundleDisplayName();
std::string bundleIdentifier();
// The launch image's name ("UILaunchImageFile") for a screen of the given height in points: as it
// stands up to 480 points, else with "-568h" before its extension ("Default.png" ->
// "Default-568h.png"; a name without an inner dot stays as it is); nullopt when the value is absent
// or empty.
std::optional<std::string> launchImageNameForScreenHeight(double screenHeight);

// ---------------------------------------------------------------- system version

// The platform's numeric text order: runs of digits compare as numbers, everything else by
// character. Returns -1, 0 or 1.
int compareNumeric(std::string_view a, std::string_view b);
// True unless the system version orders before `version` in its shortest decimal form (8.0 -> "8",
// 9.3 -> "9.3"), runs of digits compared as numbers: 8.4.1 and 10.2 are at least 8.0, 7.1.2 is not.
bool IsSystemVersionAtLeast(double version);
bool IsSystemVersionAtLeast(std::string_view systemVersion, double version);

// The receiver's integer value when it has one: a number (doubles truncate toward zero), or a
// text read as optional blanks, an optional sign and leading decimal digits (0 when there are
// none; saturating on overflow). Anything else gives the default.
int64_t theIntegerValueWithDefaultValue(const Value& receiver, int64_t defaultValue);
// A number: non-zero. A text: after leading blanks, an optional sign and leading zeros, the first
// character is Y, y, T, t or a digit 1 to 9.
bool theBoolValueWithDefaultValue(const Value& receiver, bool defaultValue);
// A number, or a text read as a leading decimal floating-point number (0 when there is none).
float theFloatValueWithDefaultValue(const Value& receiver, float defaultValue);
double theDoubleValueWithDefaultValue(const Value& receiver, double defaultValue);
// A text as it is; a number as its decimal text; anything else gives the default.
std::string theStringValueWithDefaultValue(const Value& receiver, std::string defaultValue);
// The receiver when it is a dictionary (an array), else the default.
Value theDictionaryValueWithDefaultValue(const Value& receiver, Value defaultValue);
Value theArrayValueWithDefaultValue(const Value& receiver, Value defaultValue);

int64_t theIntegerValue(const Value& receiver);
bool theBoolValue(const Value& receiver);
float theFloatValue(const Value& receiver);
double theDoubleValue(const Value& receiver);
std::string theStringValue(const Value& receiver);   // default: the empty text
Value theDictionaryValue(const Value& receiver);     // default: null
Value theArrayValue(const Value& receiver);          // default: null

// The class forms: the default-free conversions applied to a value.
int64_t integerValueFromValue(const Value& value);
bool boolValueFromValue(const Value& value);
std::string stringValueFromValue(const Value& value);
Value dictionaryValueFromValue(const Value& value);

}  // namespace quendle
