// CLGeocoder(Easy): the first placemark of a forward or reverse geocoding.
//
// Each call makes a new geocoder; the completion runs on the main thread with the first placemark
// (none when the geocoding found nothing) and the geocoder's error.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/location/Location.h"

namespace quendle {

using GeocodeCompletion =
    std::function<void(const std::optional<platform::Placemark>& placemark, const std::optional<platform::Error>& error)>;

void geocodeAddressString(const std::string& address, GeocodeCompletion completion);
void reverseGeocodeLocation(const platform::Location& location, GeocodeCompletion completion);
// Makes a location of the coordinate (degrees) and reverse-geocodes it.
void reverseGeocodeCoordinate(const platform::Coordinate& coordinate, GeocodeCompletion completion);

}  // namespace quendle
