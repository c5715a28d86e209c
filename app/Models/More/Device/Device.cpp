/*
 * Turns one dictionary of a device list into a Device, and its numeric type and state into a
 * picture name and a status text. The mutex guards only the address and the name, which the
 * getters copy out under it; type, state and the paired flag are plain fields outside it.
 * Observers are told of a name change made through setName, not of changes made through the other
 * setters.
 */
#include "app/Models/More/Device/Device.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"

namespace quendle {

namespace {

std::string text(const platform::Value& v) { return v.stringOr(""); }

// A 32-bit integer widened, as the box's numbers are read.
int64_t int32Value(const platform::Value& v) {
    // Only the low 32 bits count, read as signed: 4294967295 becomes -1.
    return static_cast<int32_t>(static_cast<uint32_t>(theIntegerValueWithDefaultValue(v, 0)));
}

}  // namespace

std::shared_ptr<Device> Device::deviceWithDictionary(const platform::Value& dictionary) {
    auto device = std::make_shared<Device>();
    // Nobody else holds the new object yet, so its fields are set without the lock or a
    // notification.
    device->address_ = text(dictionary["address"]);
    device->name_ = text(dictionary["name"]);
    device->state_ = int32Value(dictionary["state"]);
    device->type_ = int32Value(dictionary["type"]);
    return device;
}

std::string Device::address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

void Device::setAddress(std::string v) {
    std::lock_guard lock(mutex_);
    address_ = std::move(v);
}

std::string Device::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Device::setName(std::string v) {
    // Both notifications stay outside the lock: mutex_ is not recursive, so an observer calling
    // name() while it was held would deadlock.
    willChangeValueForKey(kNameKey);
    {
        std::lock_guard lock(mutex_);
        name_ = std::move(v);
    }
    didChangeValueForKey(kNameKey);
}

std::string Device::indicatorImageName() const {
    switch (type_) {
        case BluetoothDeviceTypeComputer:
            return "BluetoothDeviceComputer.png";
        case BluetoothDeviceTypePrinter:
            return "BluetoothDevicePrinter.png";
        case BluetoothDeviceTypeEarphone:
            return "BluetoothDeviceEarphone.png";
        case BluetoothDeviceTypeKeyboard:
            return "BluetoothDeviceKeyboard.png";
        case BluetoothDeviceTypeMouse:
            return "BluetoothDeviceMouse.png";
        case BluetoothDeviceTypeHandle:
            return "BluetoothDeviceHandle.png";
        // Phones (1) land here, and so does an unlisted number such as 9.
        default:
            return "BluetoothDevicePhone.png";
    }
}

std::string Device::connectionDescription() const {
    switch (state_) {
        case BluetoothDeviceStateConnecting:
            return "正在连接";
        case BluetoothDeviceStateConnected:
            return "已连接";
        case BluetoothDeviceStateDisconnecting:
            return "断开连接";
        case BluetoothDeviceStateNone:
            return "未配对";
        case BluetoothDeviceStateBonding:
            return "正在配对";
        // Disconnected (0) and unlisted numbers such as 5 share this text.
        default:
            return "未连接";
    }
}

platform::Value Device::valueForKey(std::string_view key) const {
    if (key == kNameKey) return platform::Value(name());
    return Object::valueForKey(key);
}

}  // namespace quendle
