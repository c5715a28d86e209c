// Device: one Bluetooth device as the box reports it (the box's adapter, never
// the phone's), with the picture and the connection text the screens show for
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace quendle {

enum BluetoothDeviceType : int64_t {
    BluetoothDeviceTypeComputer = 0,
    BluetoothDeviceTypePhone = 1,
    BluetoothDeviceTypePrinter = 2,
    BluetoothDeviceTypeEarphone = 3,
    BluetoothDeviceTypeKeyboard = 4,
    BluetoothDeviceTypeMouse = 5,
    BluetoothDeviceTypeHandle = 6,
};

enum BluetoothDeviceState : int64_t {
    BluetoothDeviceStateDisconnected = 0,
    BluetoothDeviceStateConnecting = 1,
    BluetoothDeviceStateConnected = 2,
    BluetoothDeviceStateDisconnecting = 3,
    BluetoothDeviceStateNone = 10,
    BluetoothDeviceStateBonding = 11,
};

class Device : public platform::Object {
public:
    static constexpr const char* kNameKey = "name";

    // From one element of a box device list: "address" and "name" as texts,
    // "state" and "type" as 32-bit integers (a number or the leading digits of a
    // text). Missing keys: empty text, 0.
    static std::shared_ptr<Device> deviceWithDictionary(const platform::Value& dictionary);

    std::string address() const;
    void setAddress(std::string v);
    std::string name() const;
    // Published: observers of "name" hear every assignment.
    void setName(std::string v);
    int64_t type() const { return type_; }
    void setType(int64_t v) { type_ = v; }
    int64_t state() const { return state_; }
    void setState(int64_t v) { state_ = v; }
    bool paired() const { return paired_; }
    void setPaired(bool v) { paired_ = v; }

    std::string indicatorImageName() const;
    // Not localised.
    std::string connectionDescription() const;

    platform::Value valueForKey(std::string_view key) const override;

private:
    mutable std::mutex mutex_;
    std::string address_, name_;
    int64_t type_ = 0;
    int64_t state_ = 0;
    bool paired_ = false;
};

}  // namespace quendle
