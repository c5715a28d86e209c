/*
 * Holds two independent optional facts in globals under one mutex. Getters return copies, so a
 * value already handed out does not change when a setter or a reset runs later.
 */
#include "platform/device/Telephony.h"

#include <mutex>

namespace platform::Telephony {

namespace {
std::mutex gMutex;
std::optional<std::string> gTechnology;
std::optional<Carrier> gCarrier;
}  // namespace

std::optional<std::string> currentRadioAccessTechnology() {
    std::lock_guard lock(gMutex);
    return gTechnology;
}

std::optional<Carrier> subscriberCellularProvider() {
    std::lock_guard lock(gMutex);
    return gCarrier;
}

void setCurrentRadioAccessTechnology(std::optional<std::string> technology) {
    std::lock_guard lock(gMutex);
    gTechnology = std::move(technology);
}

void setSubscriberCellularProvider(std::optional<Carrier> carrier) {
    std::lock_guard lock(gMutex);
    gCarrier = std::move(carrier);
}

// Clears both under one lock, so no getter can run between the two steps.
void reset() {
    std::lock_guard lock(gMutex);
    gTechnology.reset();
    gCarrier.reset();
}

}  // namespace platform::Telephony
