/*
 * Sends Bluetooth requests over the current channel and turns the replies into published state and
 * device lists. Adapter and list requests go through send, which ties the answer to this manager;
 * requests about one device go through the shared queue under an owner token. Updating is a chain:
 * a successful discovery start asks for the search list, and each search reply asks for the bonded
 * list. A session number, raised by stopUpdating, makes list replies from an ended session fall
 * away. The lock covers the lists, the search state and the adapter state, but not the session
 * bookkeeping.
 */
#include "app/Models/More/Device/DeviceManager.h"

#include <mutex>

#include "app/Libraries/Extensions/NSDictionary+Quendle.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "app/Models/DefaultTCP/SettingsRequestQueue.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::Value;

namespace {

// Lets handlers index and test a missing reply like any other value. The result may point into the
// reply, so it must not outlive it.
const Value& replyValue(const std::optional<Value>& reply) { return reply ? *reply : Value::null(); }

void complete(const DeviceManager::Completion& completion, const std::optional<platform::Error>& error) {
    // Completions are optional, and calling an empty std::function would throw.
    if (completion) completion(error);
}

platform::Error invalidParameters() {
    return platform::Error(DeviceManagerErrorDomain, DeviceManagerInvalidParametersCode,
                           {{platform::Error::kLocalizedDescriptionKey, Value("Invalid parameters.")}});
}

// The records of a reply's "bluetoothDeviceList", or none when the reply has no
// such list.
std::optional<DeviceManager::Devices> devicesOf(const Value& reply, bool paired) {
    const auto* list = reply["bluetoothDeviceList"].arrayIf();
    // No list is kept apart from an empty one: searchReply sets the search state to -1 only for
    // the former.
    if (!list) return std::nullopt;
    DeviceManager::Devices out;
    out.reserve(list->size());
    for (const auto& element : *list) {
        // Other elements are skipped, so a list of two dictionaries and a text gives two devices.
        if (!element.isDictionary()) continue;
        auto device = Device::deviceWithDictionary(element);
        // The flag comes from which list was asked for, not from the element.
        device->setPaired(paired);
        out.push_back(std::move(device));
    }
    return out;
}

}  // namespace

DeviceManager::~DeviceManager() { QLogInfo(""); }

std::shared_ptr<DeviceManager> DeviceManager::self() {
    // Needs a manager owned by a shared_ptr, so it cannot be used from the constructor or the
    // destructor.
    return std::static_pointer_cast<DeviceManager>(shared_from_this());
}

bool DeviceManager::bluetoothIsOpen() const {
    std::lock_guard guard(lock_);
    return bluetoothIsOpen_;
}

int64_t DeviceManager::searchState() const {
    std::lock_guard guard(lock_);
    return searchState_;
}

DeviceManager::Devices DeviceManager::pairedDevices() const {
    std::lock_guard guard(lock_);
    // The vector is copied under the lock, but its Device objects are shared with the manager.
    return paired_;
}

DeviceManager::Devices DeviceManager::searchedDevices() const {
    std::lock_guard guard(lock_);
    return searched_;
}

Value DeviceManager::valueForKey(std::string_view key) const {
    std::lock_guard guard(lock_);
    if (key == kBluetoothIsOpenKey) return Value(bluetoothIsOpen_);
    if (key == kSearchStateKey) return Value(searchState_);
    // By key a list answers with its count; the devices themselves come from the getters.
    if (key == kPairedDevicesKey) return Value(static_cast<int64_t>(paired_.size()));
    if (key == kSearchedDevicesKey) return Value(static_cast<int64_t>(searched_.size()));
    return Object::valueForKey(key);
}

void DeviceManager::send(int64_t request, const Value& parameters,
                         std::function<void(DeviceManager&, const Reply&)> handler, bool continuous) {
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    // Without a channel nothing is sent and the handler is not called.
    if (!channel) return;
    SettingsTCPManager::Completion completion;
    // An empty handler leaves the completion empty. The repeated list requests rely on this to ask
    // again without registering a second callback.
    if (handler) {
        // The callback holds the manager weakly, so a reply that comes after its end does nothing;
        // while the handler runs, the locked pointer keeps the manager alive.
        std::weak_ptr<DeviceManager> weak = self();
        completion = [weak, handler = std::move(handler)](const Reply& reply) {
            if (auto manager = weak.lock()) handler(*manager, reply);
        };
    }
    writeMessageForTarget(channel, self(), request, parameters, std::move(completion), continuous);
}

void DeviceManager::sendDeviceRequest(int64_t request, const Value& parameters, Completion completion) {
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    if (!channel) return;
    // Made on first use and shared by the device requests up to the next stopUpdating, after which
    // a new token is made. The int's value is never read.
    if (!deviceRequestsOwner_) deviceRequestsOwner_ = std::make_shared<int>(0);
    std::weak_ptr<DeviceManager> weak = self();
    SettingsRequestQueue::shared()->send(
        channel, request, parameters,
        [weak, completion](const Reply& reply) {
            // Once the manager is gone, the caller's completion is not run either.
            if (!weak.lock()) return;
            if (successful(replyValue(reply))) return complete(completion, std::nullopt);
            complete(completion, settingsReplyError(DeviceManagerErrorDomain, replyValue(reply)));
        },
        deviceRequestsOwner_);
}

void DeviceManager::fetchBluetoothStateWithCompletion(Completion completion) {
    send(IsOpen, {}, [completion](DeviceManager& manager, const Reply& reply) {
        const Value& value = replyValue(reply);
        // On a failure the last known adapter state stays as it was.
        if (!successful(value)) {
            return complete(completion, settingsReplyError(DeviceManagerErrorDomain, value));
        }
        // Only 1 means on; any other number reads as off.
        const bool open = theIntegerValue(value["retInt"]) == 1;
        // Applied first, so the completion already sees the new state through bluetoothIsOpen().
        manager.applyBluetoothState(open);
        complete(completion, std::nullopt);
    });
}

void DeviceManager::applyBluetoothState(bool open) {
    std::lock_guard guard(lock_);
    setAndNotify(kBluetoothIsOpenKey, bluetoothIsOpen_, open);
}

// Works in two steps: after a successful switch the state is asked for again instead of being
// assumed. The caller's completion therefore runs after the second reply, or after the first if
// that one failed.
void DeviceManager::switchAdapter(int64_t request, Completion completion) {
    send(request, {}, [completion](DeviceManager& manager, const Reply& reply) {
        if (!successful(replyValue(reply))) {
            return complete(completion, settingsReplyError(DeviceManagerErrorDomain, replyValue(reply)));
        }
        manager.fetchBluetoothStateWithCompletion(completion);
    });
}

void DeviceManager::openBluetoothWithCompletion(Completion completion) {
    switchAdapter(Open, std::move(completion));
}

void DeviceManager::closeBluetoothWithCompletion(Completion completion) {
    switchAdapter(Close, std::move(completion));
}

void DeviceManager::startUpdatingWithCompletion(Completion completion) {
    send(StartDiscovery, {}, [completion](DeviceManager& manager, const Reply& reply) {
        if (!successful(replyValue(reply))) {
            return complete(completion, settingsReplyError(DeviceManagerErrorDomain, replyValue(reply)));
        }
        // When the completion runs, this reply has not yet set the search state to 0 or asked for
        // a list.
        complete(completion, std::nullopt);
        manager.fetchDevices();
    });
}

void DeviceManager::fetchDevices() {
    // Stays set from the request until a search reply arrives, so calls in between do nothing.
    if (fetching_) return;
    fetching_ = true;
    {
        std::lock_guard guard(lock_);
        // 0 is the value isSearching tests, so the search shows as running before the box has
        // listed anything.
        setAndNotify(kSearchStateKey, searchState_, int64_t{0});
    }
    if (searchRegistered_) {
        // A second screen starting the session (the details over the list): the completion
        // registered first serves the box's repeated replies; a second one would answer each of
        // them twice, and every reply would then ask twice for the bonded list.
        send(SearchedDevices, {}, {}, true);
        return;
    }
    searchRegistered_ = true;
    // The handler remembers the session it was registered in. If that was 4 and stopUpdating has
    // since made it 5, a late reply no longer matches and is ignored.
    const uint64_t session = session_;
    send(
        SearchedDevices, {},
        [session](DeviceManager& manager, const Reply& reply) {
            if (session == manager.session_) manager.searchReply(reply);
        },
        true);
}

// Call with lock_ held: the list is changed in place, and observers run before and after the
// change.
void DeviceManager::emptyList(const char* key, Devices& list) {
    willChangeValueForKey(key);
    list.clear();
    didChangeValueForKey(key);
}

void DeviceManager::replaceList(const char* key, Devices& list, Devices items) {
    // Emptied, then filled: two published changes, also for an empty list.
    emptyList(key, list);
    willChangeValueForKey(key);
    list = std::move(items);
    didChangeValueForKey(key);
}

// A dictionary with a list updates the state and the list; one without a list sets -1 and empties
// it; no reply, or another kind of value, leaves both alone. In each case fetching_ is cleared and
// the bonded list is requested.
void DeviceManager::searchReply(const Reply& reply) {
    if (reply && reply->isDictionary()) {
        auto devices = devicesOf(*reply, false);
        std::lock_guard guard(lock_);
        if (devices) {
            // Set before the list, so an observer of the list reads the state that belongs to it.
            // A missing "searchState" counts as 0, still searching.
            setAndNotify(kSearchStateKey, searchState_,
                         theIntegerValueWithDefaultValue((*reply)["searchState"], 0));
            replaceList(kSearchedDevicesKey, searched_, std::move(*devices));
        } else {
            setAndNotify(kSearchStateKey, searchState_, int64_t{-1});
            emptyList(kSearchedDevicesKey, searched_);
        }
    }
    fetching_ = false;
    // The guard's scope has ended, so the request goes out after this method has released the
    // lock.
    sendBonded();
}

void DeviceManager::sendBonded() {
    if (bondedRegistered_) {
        // The completion registered earlier in this session serves every reply
        // of 39.
        send(BondedDevices, {}, {}, true);
        return;
    }
    // Three search replies in one session thus send three requests but register one handler.
    bondedRegistered_ = true;
    const uint64_t session = session_;
    send(
        BondedDevices, {},
        [session](DeviceManager& manager, const Reply& reply) {
            if (session == manager.session_) manager.bondedReply(reply);
        },
        true);
}

void DeviceManager::bondedReply(const Reply& reply) {
    // Such a reply keeps the paired list; a dictionary without a list empties it below.
    if (!reply || !reply->isDictionary()) return;
    auto devices = devicesOf(*reply, true);
    std::lock_guard guard(lock_);
    if (devices) {
        replaceList(kPairedDevicesKey, paired_, std::move(*devices));
    } else {
        emptyList(kPairedDevicesKey, paired_);
    }
}

void DeviceManager::stopUpdating() {
    // A list reply already on its way to the main queue belongs to the session
    // that ends here.
    ++session_;
    // The device requests still out keep their place with the box, but their answers are nobody's.
    deviceRequestsOwner_.reset();
    // The flags must fall together with the completions dropped below: left set, the next session
    // would send its list requests without a handler and never fill its lists.
    fetching_ = false;
    searchRegistered_ = false;
    bondedRegistered_ = false;
    send(StopDiscovery, {}, {});
    send(StopRequestAgain, {}, {});
    if (const auto channel = ApplicationManager::sharedManager()->defaultTCPManager()) {
        // This drops more than the list handlers: an adapter request still waiting loses its
        // completion too.
        clearCompletionsForTarget(channel, *this);
    } else {
        setSettingsTCPManager(*this, nullptr);
    }
    std::lock_guard guard(lock_);
    // Observers see both lists emptied, even when they were empty already.
    emptyList(kSearchedDevicesKey, searched_);
    emptyList(kPairedDevicesKey, paired_);
}

void DeviceManager::deviceRequest(int64_t request, const std::shared_ptr<Device>& device,
                                  Completion completion) {
    // A null device is treated like one without an address.
    const std::string address = device ? device->address() : std::string();
    // The error is delivered before this call returns, and nothing is sent.
    if (address.empty()) return complete(completion, invalidParameters());
    sendDeviceRequest(request, Value(Value::Dictionary{{"address", address}}), std::move(completion));
}

void DeviceManager::pairDevice(const std::shared_ptr<Device>& device, Completion completion) {
    deviceRequest(CreateBond, device, std::move(completion));
}

void DeviceManager::unpairDevice(const std::shared_ptr<Device>& device, Completion completion) {
    deviceRequest(RemoveBond, device, std::move(completion));
}

void DeviceManager::connectDevice(const std::shared_ptr<Device>& device, Completion completion) {
    deviceRequest(Connect, device, std::move(completion));
}

void DeviceManager::disconnectDevice(const std::shared_ptr<Device>& device, Completion completion) {
    deviceRequest(Disconnect, device, std::move(completion));
}

void DeviceManager::changeNameOfDevice(const std::shared_ptr<Device>& device, const std::string& name,
                                       Completion completion) {
    const std::string address = device ? device->address() : std::string();
    // An empty name is refused here as well, so an alias cannot be cleared this way.
    if (address.empty() || name.empty()) return complete(completion, invalidParameters());
    sendDeviceRequest(SetAlias, Value(Value::Dictionary{{"address", address}, {"alias", name}}),
                      std::move(completion));
}

}  // namespace quendle
