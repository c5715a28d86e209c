// LocationManager: the phone's position, once (by default) or continuously, handed to a success
// callable, or an error to a failure callable.
//
// The fixes come from one of two sources: a map view's user location while `corrective` is true
// (the default), or a location manager (best accuracy, activity "other", no distance filter, no
// automatic pausing; on system 8.0 and later it first asks for when-in-use authorisation).
//
// Each callback acts only when the callable it needs is set, and then, with
// `stopUpdatingWhenSuccess` (the default), stops the source: a fix without a success callable
// neither calls anything nor stops. `stopUpdatingLocation` acts on the source that the current
// `corrective` names, so changing `corrective` between start and stop leaves the running source
// going. A start while updating replaces the source.
//
// Use on the main thread; the sources call back there.
#pragma once

#include <functional>
#include <memory>

#include "platform/location/Location.h"

namespace quendle {

class LocationManager : public platform::LocationManagerDelegate,
                        public platform::MapViewDelegate,
                        public std::enable_shared_from_this<LocationManager> {
public:
    using SuccessHandler = std::function<void(const platform::Location&)>;
    using FailureHandler = std::function<void(const platform::Error&)>;

    static std::shared_ptr<LocationManager> sharedManager();
    static std::shared_ptr<LocationManager> create();

    bool corrective() const { return corrective_; }
    void setCorrective(bool value) { corrective_ = value; }
    bool stopUpdatingWhenSuccess() const { return stopUpdatingWhenSuccess_; }
    void setStopUpdatingWhenSuccess(bool value) { stopUpdatingWhenSuccess_ = value; }
    const std::shared_ptr<platform::LocationManager>& locationManager() const { return locationManager_; }
    const std::shared_ptr<platform::MapView>& mapView() const { return mapView_; }

    void startUpdatingLocationWithSuccessHandler(SuccessHandler success, FailureHandler failure = nullptr);
    void stopUpdatingLocation();

    // The sources' callbacks.
    void locationManagerDidUpdateLocations(platform::LocationManager&,
                                           const std::vector<platform::Location>& locations) override;
    void locationManagerDidFailWithError(platform::LocationManager&, const platform::Error& error) override;
    void mapViewDidUpdateUserLocation(platform::MapView&, const platform::UserLocation& userLocation) override;
    void mapViewDidFailToLocateUserWithError(platform::MapView&, const platform::Error& error) override;

    LocationManager() = default;

private:
    void succeeded(const platform::Location& location);
    void failed(const platform::Error& error);

    bool corrective_ = true;
    bool stopUpdatingWhenSuccess_ = true;
    std::shared_ptr<platform::LocationManager> locationManager_;
    std::shared_ptr<platform::MapView> mapView_;
    SuccessHandler successHandler_;
    FailureHandler failureHandler_;
};

}  // namespace quendle
