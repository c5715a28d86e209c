/*
 * Adapts a geocoder that reports a list of placemarks to callers that want just one. Each request
 * wraps the caller's completion with firstPlacemark, and the coordinate form goes through the
 * location form.
 */
#include "app/Libraries/Location/CLGeocoder+Easy.h"

namespace quendle {

namespace {

platform::Geocoder::Completion firstPlacemark(GeocodeCompletion completion) {
    return [completion = std::move(completion)](const std::vector<platform::Placemark>& placemarks,
                                                 const std::optional<platform::Error>& error) {
        // An empty completion is accepted: the request still runs and its result is dropped.
        if (!completion) return;
        // front() needs a non-empty list, hence the test.
        completion(placemarks.empty() ? std::nullopt : std::optional(placemarks.front()), error);
    };
}

}  // namespace

void geocodeAddressString(const std::string& address, GeocodeCompletion completion) {
    platform::Geocoder::create()->geocodeAddressString(address, firstPlacemark(std::move(completion)));
}

void reverseGeocodeLocation(const platform::Location& location, GeocodeCompletion completion) {
    platform::Geocoder::create()->reverseGeocodeLocation(location, firstPlacemark(std::move(completion)));
}

void reverseGeocodeCoordinate(const platform::Coordinate& coordinate, GeocodeCompletion completion) {
    platform::Location location;
    location.coordinate = coordinate;
    reverseGeocodeLocation(location, std::move(completion));
}

}  // namespace quendle
