// Location: the phone's position services, headless and scripted.
//
// Two position sources, as the phone offers them: a location manager (with the accuracy, activity
// type, distance filter, automatic pausing and the when-in-use authorisation request recorded for
// tests to read) and a map view's user location. Both take their fixes and failures from one
// scripted source, `LocationScript`: each scripted entry falls due on platform::Clock and goes, on
// the main queue, to every source running at that moment (a location manager between
// startUpdatingLocation and stopUpdatingLocation, a map view while it shows the user location).
//
// `Geocoder` answers forward and reverse geocodings from a fixture table of places after a set
// delay (on the Clock), on the main queue. Nothing here touches the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace platform {

struct Coordinate {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

struct Location {
    Coordinate coordinate;
    double altitude = 0;             // metres
    double horizontalAccuracy = 5;   // metres; negative: invalid
    double verticalAccuracy = -1;    // metres; negative: invalid
    Date timestamp;
    friend bool operator==(const Location&, const Location&) = default;
};

// The errors of the position services.
inline constexpr const char* kLocationErrorDomain = "LocationErrorDomain";
inline constexpr long long kLocationErrorUnknown = 0;            // no fix could be had for now
inline constexpr long long kLocationErrorDenied = 1;             // the user refused access
inline constexpr long long kLocationErrorGeocodeFoundNoResult = 8;

inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kDistanceFilterNone = -1;
enum class ActivityType : int64_t { Other = 1, AutomotiveNavigation = 2, Fitness = 3, OtherNavigation = 4 };

class LocationManager;
class MapView;

// ---------------------------------------------------------------- scripted fixes

class LocationScript {
public:
    // Each entry falls due `afterSeconds` from now (on the Clock) and is delivered on the main queue.
    static void scheduleFix(double afterSeconds, Location location);
    static void scheduleFailure(double afterSeconds, Error error);
    // Drops entries that have not fallen due yet.
    static void reset();
    // Sources running now (tests).
    static size_t runningSourceCount();
};

// ---------------------------------------------------------------- location manager

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>&) {}
    virtual void locationManagerDidFailWithError(LocationManager&, const Error&) {}
};

class LocationManager : public Object {
public:
    static std::shared_ptr<LocationManager> create();
    ~LocationManager() override;

    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
    std::shared_ptr<LocationManagerDelegate> delegate() const;

    double desiredAccuracy() const;
    void setDesiredAccuracy(double metres);
    ActivityType activityType() const;
    void setActivityType(ActivityType type);
    double distanceFilter() const;
    void setDistanceFilter(double metres);
    bool pausesLocationUpdatesAutomatically() const;
    void setPausesLocationUpdatesAutomatically(bool value);
    void requestWhenInUseAuthorization();
    int whenInUseAuthorizationRequests() const;

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const;

    // Called by the script on the main queue.
    void deliver(const std::optional<Location>& fix, const std::optional<Error>& failure);

    LocationManager();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------- map view

struct UserLocation {
    std::optional<Location> location;  // none before the first fix
};

class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;
    virtual void mapViewDidUpdateUserLocation(MapView&, const UserLocation&) {}
    virtual void mapViewDidFailToLocateUserWithError(MapView&, const Error&) {}
};

class MapView : public Object {
public:
    static std::shared_ptr<MapView> create();
    ~MapView() override;

    void setDelegate(std::weak_ptr<MapViewDelegate> delegate);
    std::shared_ptr<MapViewDelegate> delegate() const;
    void setShowsUserLocation(bool shows);
    bool showsUserLocation() const;
    UserLocation userLocation() const;

    void deliver(const std::optional<Location>& fix, const std::optional<Error>& failure);

    MapView();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------- geocoder

struct Placemark {
    std::string name;
    std::string address;  // the text a forward geocoding matches (as does the name)
    std::string locality;
    std::string country;
    Location location;
    friend bool operator==(const Placemark&, const Placemark&) = default;
};

class Geocoder : public Object {
public:
    using Completion = std::function<void(const std::vector<Placemark>& placemarks, const std::optional<Error>& error)>;

    static std::shared_ptr<Geocoder> create();

    // Places whose name or address holds the text (ASCII letters without regard to case).
    void geocodeAddressString(const std::string& address, Completion completion);
    // Places within kReverseRadiusMetres of the location, nearest first.
    void reverseGeocodeLocation(const Location& location, Completion completion);
    static constexpr double kReverseRadiusMetres = 1000;

    // The fixture table and the delay before each answer (shared by every geocoder).
    static void setPlaces(std::vector<Placemark> places);
    static void setResponseDelay(double seconds);
    // Geocodings asked for so far (tests).
    static size_t requestCount();

    Geocoder() = default;

private:
    void answer(std::vector<Placemark> found, Completion completion);
};

// Great-circle distance in metres.
double distanceBetween(const Coordinate& a, const Coordinate& b);

}  // namespace platform
