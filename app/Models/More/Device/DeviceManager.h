// DeviceManager: the phone's model of the box's Bluetooth adapter and of the
// devices around the box. Every operation is one settings request of the box's
// Bluetooth group (35 to 47) with the manager as the requesting object; replies
// come back on the main thread.
//
// Not shared: each Bluetooth screen makes its own. The request layer hands
// every reply of a number to every object waiting for it, so each manager's
// lists follow the box whichever manager asked.
//
// Published properties (observers hear every assignment, also of an equal
// value): "bluetoothIsOpen", "searchState", "pairedDevices", "searchedDevices".
// A reply never assigns a list in one step: the list is emptied and then
// filled, each step published, so an observer may see it empty between. List
// changes and the search state that goes with them are made under the manager's
// recursive lock, and observers run inside it: a screen that copies a list from
// its observer takes its own lock after the manager's, never the other way.
//
// Updating: `startUpdatingWithCompletion` (40, then the continuous lists 38 and
// 39) until `stopUpdating` (41 and 42; every completion of this manager is
// dropped).
//
// The requests about one device (pair, unpair, connect, disconnect, rename) go
// through SettingsRequestQueue: one of a number at a time, each answer to the
// request that asked, also when an earlier manager's request of that number is
// still unanswered. Each search reply asks for the bonded list again; the bonded-list
// completion is registered once per updating session, so the completions do not
// pile up while the box keeps replying.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/More/Device/Device.h"
#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/runtime/Locks.h"

namespace quendle {

inline constexpr const char* DeviceManagerErrorDomain = "DeviceManager";
inline constexpr long long DeviceManagerInvalidParametersCode = 1024;

class DeviceManager : public platform::Object {
public:
    static constexpr const char* kBluetoothIsOpenKey = "bluetoothIsOpen";
    static constexpr const char* kSearchStateKey = "searchState";
    static constexpr const char* kPairedDevicesKey = "pairedDevices";
    static constexpr const char* kSearchedDevicesKey = "searchedDevices";

    // Request numbers of the box's Bluetooth group.
    enum Request : int64_t {
        IsOpen = 35,
        Open = 36,
        Close = 37,
        SearchedDevices = 38,
        BondedDevices = 39,
        StartDiscovery = 40,
        StopDiscovery = 41,
        StopRequestAgain = 42,
        CreateBond = 43,
        RemoveBond = 44,
        Connect = 45,
        Disconnect = 46,
        SetAlias = 47,
    };

    using Devices = std::vector<std::shared_ptr<Device>>;
    // None on success.
    using Completion = std::function<void(const std::optional<platform::Error>& error)>;

    DeviceManager() = default;
    ~DeviceManager() override;

    bool bluetoothIsOpen() const;
    int64_t searchState() const;
    bool isSearching() const { return searchState() == 0; }
    Devices pairedDevices() const;
    Devices searchedDevices() const;
    bool fetchingSearchedDevices() const { return fetching_; }
    // The manager's own lock (recursive); list observers run while it is held.
    platform::RecursiveMutex& lock() const { return lock_; }

    void fetchBluetoothStateWithCompletion(Completion completion = {});
    void openBluetoothWithCompletion(Completion completion = {});
    void closeBluetoothWithCompletion(Completion completion = {});
    void startUpdatingWithCompletion(Completion completion = {});
    void fetchDevices();
    void stopUpdating();
    void pairDevice(const std::shared_ptr<Device>& device, Completion completion = {});
    void unpairDevice(const std::shared_ptr<Device>& device, Completion completion = {});
    void connectDevice(const std::shared_ptr<Device>& device, Completion completion = {});
    void disconnectDevice(const std::shared_ptr<Device>& device, Completion completion = {});
    // The record's name is left to the caller.
    void changeNameOfDevice(const std::shared_ptr<Device>& device, const std::string& name,
                            Completion completion = {});

    platform::Value valueForKey(std::string_view key) const override;

    using Reply = std::optional<platform::Value>;
    // What a search (38) or bonded-list (39) reply does to the lists; the request layer's
    // completions call them while their updating session lasts (public for the fuzz target and the
    // benchmark, which hand replies over without a box).
    void searchReply(const Reply& reply);
    void bondedReply(const Reply& reply);
    // The adapter state a reply of 35 reported (published).
    void applyBluetoothState(bool open);

private:
    std::shared_ptr<DeviceManager> self();
    void send(int64_t request, const platform::Value& parameters,
              std::function<void(DeviceManager&, const Reply&)> handler, bool continuous = false);
    // A request about one device (43 to 47), through SettingsRequestQueue: its answer is its own.
    void sendDeviceRequest(int64_t request, const platform::Value& parameters, Completion completion);
    void switchAdapter(int64_t request, Completion completion);
    void deviceRequest(int64_t request, const std::shared_ptr<Device>& device, Completion completion);
    void sendBonded();
    void emptyList(const char* key, Devices& list);
    void replaceList(const char* key, Devices& list, Devices items);

    mutable platform::RecursiveMutex lock_;
    bool bluetoothIsOpen_ = false;
    int64_t searchState_ = -1;
    Devices paired_, searched_;
    // Main thread only.
    bool fetching_ = false;
    bool searchRegistered_ = false;
    bool bondedRegistered_ = false;
    uint64_t session_ = 0;
    // Owns the device requests sent since the last stopUpdating.
    std::shared_ptr<void> deviceRequestsOwner_;
};

}  // namespace quendle
