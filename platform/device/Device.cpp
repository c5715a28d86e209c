/*
 * Keeps one process-wide DeviceIdentity behind a mutex. The first access builds it from the
 * struct's defaults and the environment; readers get a copy, and a replacement swaps the whole
 * struct under the lock, so no reader sees a mix of old and new fields.
 */
#include "platform/device/Device.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// Never destroyed: timers on other threads may still read the identity while the process exits.
std::mutex& identityMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Call with identityMutex held: the reference is to the shared object itself.
DeviceIdentity& storedIdentity() {
    static auto* identity = new DeviceIdentity(Device::defaultIdentity());
    return *identity;
}

void override(std::string& field, const char* variable) {
    if (const char* v = std::getenv(variable); v && *v) field = v;
}

}  // namespace

DeviceIdentity Device::defaultIdentity() {
    DeviceIdentity d;
    override(d.model, "QUENDLE_DEVICE_MODEL");
    d.localizedModel = d.model;
    override(d.name, "QUENDLE_DEVICE_NAME");
    override(d.systemVersion, "QUENDLE_SYSTEM_VERSION");
    override(d.hardwareString, "QUENDLE_HARDWARE_STRING");
    override(d.wifiInterface, "QUENDLE_WIFI_INTERFACE");
    // rfind at position 0 is a prefix test: "iPad4,1" selects Pad, "My iPad" stays Phone.
    if (d.model.rfind("iPad", 0) == 0) d.userInterfaceIdiom = UserInterfaceIdiom::Pad;
    return d;
}

DeviceIdentity Device::identity() {
    std::lock_guard lock(identityMutex());
    return storedIdentity();
}

void Device::setIdentity(DeviceIdentity identity) {
    std::lock_guard lock(identityMutex());
    storedIdentity() = std::move(identity);
}

void Device::resetIdentity() { setIdentity(defaultIdentity()); }

}  // namespace platform
