// Telephony: the cellular facts a phone reports (radio access technology, carrier name, mobile
// country and network codes). A Linux machine has no cellular radio, so every fact is empty until
// a test or a setting gives one; the values are process-wide and thread-safe.
#pragma once

#include <optional>
#include <string>

namespace platform::Telephony {

struct Carrier {
    std::string carrierName;
    std::string mobileCountryCode;
    std::string mobileNetworkCode;
};

// The radio access technology name (for example "CTRadioAccessTechnologyLTE"); nullopt when
// there is no cellular radio.
std::optional<std::string> currentRadioAccessTechnology();
// The subscriber's cellular provider; nullopt when there is none.
std::optional<Carrier> subscriberCellularProvider();

void setCurrentRadioAccessTechnology(std::optional<std::string> technology);
void setSubscriberCellularProvider(std::optional<Carrier> carrier);
// Back to no radio and no provider.
void reset();

}  // namespace platform::Telephony
