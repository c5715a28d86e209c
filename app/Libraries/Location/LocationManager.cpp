/*
 * Delivers locations to a pair of handlers from one of two sources: a map view's user location
 * when corrective_ is set, otherwise a platform location manager. Starting stores the handlers,
 * replaces a running source of the same mode and registers this object as its delegate. The
 * delegate callbacks all end in succeeded or failed, which call the handler and then stop if
 * stopUpdatingWhenSuccess_ is set. corrective_ must not change between start and stop, because
 * stopping looks only at the current mode's source.
 */
#include "app/Libraries/Location/LocationManager.h"

#include <cstdlib>

#include "platform/device/Device.h"

namespace quendle {

namespace {

// The system version read as a decimal number ("8.0" → 8.0, "10.3.1" → 10.3).
double systemVersionNumber() {
    const std::string version = platform::Device::identity().systemVersion;
    // strtod stops at the second dot, and text without a leading number gives 0, which counts as
    // older than 8.0.
    return std::strtod(version.c_str(), nullptr);
}

}  // namespace

std::shared_ptr<LocationManager> LocationManager::sharedManager() {
    static const std::shared_ptr<LocationManager> shared = create();
    return shared;
}

std::shared_ptr<LocationManager> LocationManager::create() { return std::make_shared<LocationManager>(); }

void LocationManager::startUpdatingLocationWithSuccessHandler(SuccessHandler success, FailureHandler failure) {
    successHandler_ = std::move(success);
    failureHandler_ = std::move(failure);
    if (corrective_) {
        if (mapView_) mapView_->setShowsUserLocation(false);  // replaced by a new one
        mapView_ = platform::MapView::create();
        // Set before the location is shown, so that the first update has a receiver.
        // weak_from_this needs an object held by a shared_ptr, as create() returns; otherwise the
        // delegate would be empty.
        mapView_->setDelegate(weak_from_this());
        mapView_->setShowsUserLocation(true);
        return;
    }
    if (locationManager_) locationManager_->stopUpdatingLocation();  // replaced by a new one
    locationManager_ = platform::LocationManager::create();
    locationManager_->setDesiredAccuracy(platform::kLocationAccuracyBest);
    locationManager_->setActivityType(platform::ActivityType::Other);
    locationManager_->setDistanceFilter(platform::kDistanceFilterNone);
    locationManager_->setPausesLocationUpdatesAutomatically(false);
    locationManager_->setDelegate(weak_from_this());
    // From iOS 8 on, an app must ask for permission before it receives locations.
    if (systemVersionNumber() >= 8.0) locationManager_->requestWhenInUseAuthorization();
    locationManager_->startUpdatingLocation();
}

void LocationManager::stopUpdatingLocation() {
    if (corrective_) {
        if (!mapView_) return;
        // Cleared first, so that shutting the source down cannot call back into this object.
        mapView_->setDelegate({});
        mapView_->setShowsUserLocation(false);
        mapView_.reset();
        return;
    }
    if (!locationManager_) return;
    locationManager_->setDelegate({});
    locationManager_->stopUpdatingLocation();
    locationManager_.reset();
}

void LocationManager::succeeded(const platform::Location& location) {
    if (!successHandler_) return;
    const auto handler = successHandler_;  // the handler may start or stop again
    handler(location);
    if (stopUpdatingWhenSuccess_) stopUpdatingLocation();
}

void LocationManager::failed(const platform::Error& error) {
    if (!failureHandler_) return;
    // Copied as in succeeded: a restart inside the handler would otherwise overwrite the function
    // while it runs.
    const auto handler = failureHandler_;
    handler(error);
    // The flag ends updates after a failure as well.
    if (stopUpdatingWhenSuccess_) stopUpdatingLocation();
}

void LocationManager::locationManagerDidUpdateLocations(platform::LocationManager&,
                                                        const std::vector<platform::Location>& locations) {
    if (locations.empty()) return;
    succeeded(locations.front());
}

void LocationManager::locationManagerDidFailWithError(platform::LocationManager&, const platform::Error& error) {
    failed(error);
}

void LocationManager::mapViewDidUpdateUserLocation(platform::MapView&, const platform::UserLocation& userLocation) {
    // An update without a location is skipped and does not trigger the automatic stop.
    if (!userLocation.location) return;
    succeeded(*userLocation.location);
}

void LocationManager::mapViewDidFailToLocateUserWithError(platform::MapView&, const platform::Error& error) {
    failed(error);
}

}  // namespace quendle
