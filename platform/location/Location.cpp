/*
 * Carries each scripted fix or failure from a main-queue timer to the sources running when it
 * fires, and answers geocodings from a shared table. Starting a source puts a weak reference in
 * the registry. A due entry copies out the live sources under the registry's lock, releases it and
 * calls each deliver(), which checks the source's own flag again before calling its delegate.
 * Registry and per-source locks are held one at a time and released before delegate calls, so
 * delegates may call back in. Geocoding finds its matches at once; only the answer waits.
 */
#include "platform/location/Location.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "platform/runtime/DispatchQueue.h"

namespace platform {

// ---------------------------------------------------------------- the script

namespace {

// Holds weak references, so that registering a source does not keep it alive. The mutex guards
// both lists and the generation, and the static helpers expect the caller to hold it.
struct Registry {
    std::mutex mutex;
    uint64_t generation = 0;
    std::vector<std::weak_ptr<LocationManager>> managers;
    std::vector<std::weak_ptr<MapView>> mapViews;

    template <class T>
    static void add(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& source) {
        // Removing first keeps one entry per source: starting twice still delivers each fix once.
        remove(list, source.get());
        list.push_back(source);
    }
    template <class T>
    static void remove(std::vector<std::weak_ptr<T>>& list, const T* source) {
        // Expired references go in the same pass, so a list is swept whenever one of its sources
        // starts or stops.
        std::erase_if(list, [source](const std::weak_ptr<T>& weak) {
            const auto strong = weak.lock();
            return !strong || strong.get() == source;
        });
    }
    template <class T>
    static std::vector<std::shared_ptr<T>> live(const std::vector<std::weak_ptr<T>>& list) {
        std::vector<std::shared_ptr<T>> result;
        for (const auto& weak : list)
            if (auto strong = weak.lock()) result.push_back(std::move(strong));
        return result;
    }
};

Registry& registry() {
    static Registry* shared = new Registry;  // sources may go after static destruction began
    return *shared;
}

void scheduleEntry(double afterSeconds, std::optional<Location> fix, std::optional<Error> failure) {
    uint64_t generation;
    {
        // An entry remembers the generation it was scheduled in. Scheduled in generation 0, it
        // finds 1 after a reset() and returns without delivering.
        std::lock_guard lock(registry().mutex);
        generation = registry().generation;
    }
    DispatchQueue::main()->after(afterSeconds, [generation, fix = std::move(fix), failure = std::move(failure)] {
        std::vector<std::shared_ptr<LocationManager>> managers;
        std::vector<std::shared_ptr<MapView>> mapViews;
        {
            std::lock_guard lock(registry().mutex);
            if (generation != registry().generation) return;
            // Strong copies keep the sources alive through the loops below, and the lock is
            // released by then: a delegate that stops its manager takes this same non-recursive
            // mutex and would otherwise deadlock.
            managers = Registry::live(registry().managers);
            mapViews = Registry::live(registry().mapViews);
        }
        for (const auto& manager : managers) manager->deliver(fix, failure);
        for (const auto& mapView : mapViews) mapView->deliver(fix, failure);
    });
}

}  // namespace

void LocationScript::scheduleFix(double afterSeconds, Location location) {
    scheduleEntry(afterSeconds, std::move(location), std::nullopt);
}

void LocationScript::scheduleFailure(double afterSeconds, Error error) {
    scheduleEntry(afterSeconds, std::nullopt, std::move(error));
}

void LocationScript::reset() {
    std::lock_guard lock(registry().mutex);
    // Queued entries still fire but see a newer generation. Running sources stay registered and
    // get entries scheduled after this.
    ++registry().generation;
}

size_t LocationScript::runningSourceCount() {
    std::lock_guard lock(registry().mutex);
    return Registry::live(registry().managers).size() + Registry::live(registry().mapViews).size();
}

// ---------------------------------------------------------------- location manager

struct LocationManager::State {
    mutable std::mutex mutex;
    std::weak_ptr<LocationManagerDelegate> delegate;
    double desiredAccuracy = 100;
    ActivityType activityType = ActivityType::Other;
    double distanceFilter = kDistanceFilterNone;
    bool pausesAutomatically = true;
    int authorizationRequests = 0;
    bool updating = false;
};

LocationManager::LocationManager() : state_(std::make_unique<State>()) {}
LocationManager::~LocationManager() = default;

std::shared_ptr<LocationManager> LocationManager::create() { return std::make_shared<LocationManager>(); }

// Each use defines a getter and a setter that hold the manager's lock. The values are only
// recorded: deliver() reads none of them, so a distance filter of 100 holds back no fix.
#define PLATFORM_LOCATION_FIELD(Type, getter, setter, member) \
    Type LocationManager::getter() const {                    \
        std::lock_guard lock(state_->mutex);                  \
        return state_->member;                                \
    }                                                         \
    void LocationManager::setter(Type value) {                \
        std::lock_guard lock(state_->mutex);                  \
        state_->member = value;                               \
    }
PLATFORM_LOCATION_FIELD(double, desiredAccuracy, setDesiredAccuracy, desiredAccuracy)
PLATFORM_LOCATION_FIELD(ActivityType, activityType, setActivityType, activityType)
PLATFORM_LOCATION_FIELD(double, distanceFilter, setDistanceFilter, distanceFilter)
PLATFORM_LOCATION_FIELD(bool, pausesLocationUpdatesAutomatically, setPausesLocationUpdatesAutomatically,
                        pausesAutomatically)
#undef PLATFORM_LOCATION_FIELD

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
    std::lock_guard lock(state_->mutex);
    // Null once the delegate is gone; otherwise the returned strong reference keeps it alive
    // through the callback in deliver().
    return state_->delegate.lock();
}

void LocationManager::requestWhenInUseAuthorization() {
    std::lock_guard lock(state_->mutex);
    ++state_->authorizationRequests;
}

int LocationManager::whenInUseAuthorizationRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->authorizationRequests;
}

void LocationManager::startUpdatingLocation() {
    {
        // The flag goes up before the manager is registered: an entry that found it registered but
        // not updating would be dropped by deliver().
        std::lock_guard lock(state_->mutex);
        state_->updating = true;
    }
    std::lock_guard lock(registry().mutex);
    Registry::add(registry().managers, std::static_pointer_cast<LocationManager>(shared_from_this()));
}

void LocationManager::stopUpdatingLocation() {
    {
        // Lowering the flag first also stops an entry that has already copied the manager out of
        // the registry but not yet reached its deliver().
        std::lock_guard lock(state_->mutex);
        state_->updating = false;
    }
    std::lock_guard lock(registry().mutex);
    Registry::remove(registry().managers, this);
}

bool LocationManager::isUpdatingLocation() const {
    std::lock_guard lock(state_->mutex);
    return state_->updating;
}

void LocationManager::deliver(const std::optional<Location>& fix, const std::optional<Error>& failure) {
    if (!isUpdatingLocation()) return;
    const auto target = delegate();
    if (!target) return;
    // No lock is held here, so the delegate may change settings or stop the manager. The script
    // sets exactly one of fix and failure per entry.
    if (fix) target->locationManagerDidUpdateLocations(*this, {*fix});
    if (failure) target->locationManagerDidFailWithError(*this, *failure);
}

// ---------------------------------------------------------------- map view

struct MapView::State {
    mutable std::mutex mutex;
    std::weak_ptr<MapViewDelegate> delegate;
    bool showsUserLocation = false;
    UserLocation userLocation;
};

MapView::MapView() : state_(std::make_unique<State>()) {}
MapView::~MapView() = default;

std::shared_ptr<MapView> MapView::create() { return std::make_shared<MapView>(); }

void MapView::setDelegate(std::weak_ptr<MapViewDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

std::shared_ptr<MapViewDelegate> MapView::delegate() const {
    std::lock_guard lock(state_->mutex);
    return state_->delegate.lock();
}

void MapView::setShowsUserLocation(bool shows) {
    {
        // Flag before registry, as for the manager. Hiding leaves the last location in place, so
        // userLocation() still returns it.
        std::lock_guard lock(state_->mutex);
        state_->showsUserLocation = shows;
    }
    std::lock_guard lock(registry().mutex);
    if (shows) {
        Registry::add(registry().mapViews, std::static_pointer_cast<MapView>(shared_from_this()));
    } else {
        Registry::remove(registry().mapViews, this);
    }
}

bool MapView::showsUserLocation() const {
    std::lock_guard lock(state_->mutex);
    return state_->showsUserLocation;
}

UserLocation MapView::userLocation() const {
    std::lock_guard lock(state_->mutex);
    return state_->userLocation;
}

void MapView::deliver(const std::optional<Location>& fix, const std::optional<Error>& failure) {
    UserLocation current;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->showsUserLocation) return;
        // The fix is stored even without a delegate; a failure leaves the previous location as it
        // was. The delegate gets a copy taken under the lock.
        if (fix) state_->userLocation.location = *fix;
        current = state_->userLocation;
    }
    const auto target = delegate();
    if (!target) return;
    if (fix) target->mapViewDidUpdateUserLocation(*this, current);
    if (failure) target->mapViewDidFailToLocateUserWithError(*this, *failure);
}

// ---------------------------------------------------------------- geocoder

namespace {

struct GeocoderFixture {
    std::mutex mutex;
    std::vector<Placemark> places;
    double delay = 0.5;
    size_t requests = 0;
};

GeocoderFixture& fixture() {
    static GeocoderFixture* shared = new GeocoderFixture;
    return *shared;
}

std::string lowered(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which UTF-8 bytes above 127 become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::shared_ptr<Geocoder> Geocoder::create() { return std::make_shared<Geocoder>(); }

void Geocoder::setPlaces(std::vector<Placemark> places) {
    std::lock_guard lock(fixture().mutex);
    fixture().places = std::move(places);
}

void Geocoder::setResponseDelay(double seconds) {
    std::lock_guard lock(fixture().mutex);
    fixture().delay = seconds;
}

size_t Geocoder::requestCount() {
    std::lock_guard lock(fixture().mutex);
    return fixture().requests;
}

void Geocoder::geocodeAddressString(const std::string& address, Completion completion) {
    std::vector<Placemark> found;
    const std::string wanted = lowered(address);
    {
        std::lock_guard lock(fixture().mutex);
        ++fixture().requests;
        // An empty text would be found in every string, so it is kept from matching all places and
        // ends in the no-result error; the request still counts. "main" matches the name "Main
        // Station" as well as the address "12 Main Street".
        if (!wanted.empty()) {
            for (const auto& place : fixture().places) {
                if (lowered(place.name).find(wanted) != std::string::npos ||
                    lowered(place.address).find(wanted) != std::string::npos)
                    found.push_back(place);
            }
        }
    }
    answer(std::move(found), std::move(completion));
}

void Geocoder::reverseGeocodeLocation(const Location& location, Completion completion) {
    std::vector<std::pair<double, Placemark>> near;
    {
        std::lock_guard lock(fixture().mutex);
        ++fixture().requests;
        for (const auto& place : fixture().places) {
            const double metres = distanceBetween(location.coordinate, place.location.coordinate);
            if (metres <= kReverseRadiusMetres) near.emplace_back(metres, place);
        }
    }
    // Stable, so places at equal distance keep the table's order; only the distance is compared,
    // as Placemark has no ordering.
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Placemark> found;
    for (auto& [metres, place] : near) found.push_back(std::move(place));
    answer(std::move(found), std::move(completion));
}

void Geocoder::answer(std::vector<Placemark> found, Completion completion) {
    double delay;
    {
        // The delay is read when the question is asked: a later setResponseDelay() or setPlaces()
        // does not touch answers already waiting.
        std::lock_guard lock(fixture().mutex);
        delay = fixture().delay;
    }
    // The geocoder stays alive until it has answered, as the platform's does.
    DispatchQueue::main()->after(delay, [self = shared_from_this(), found = std::move(found),
                                         completion = std::move(completion)] {
        if (!completion) return;
        if (found.empty()) {
            completion(found, Error::withDescription(kLocationErrorDomain, kLocationErrorGeocodeFoundNoResult,
                                                     "No result was found."));
        } else {
            completion(found, std::nullopt);
        }
    });
}

// Haversine formula on a sphere, with degrees turned into radians. One degree of latitude gives 2
// * 6371000 * 0.0087266, about 111195 metres, so a place 0.008 degrees north (890 m) lies within
// kReverseRadiusMetres and one 0.01 degrees north (1112 m) does not.
double distanceBetween(const Coordinate& a, const Coordinate& b) {
    constexpr double kEarthRadius = 6371000;
    constexpr double kRadians = M_PI / 180;
    const double dLat = (b.latitude - a.latitude) * kRadians, dLon = (b.longitude - a.longitude) * kRadians;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(a.latitude * kRadians) * std::cos(b.latitude * kRadians) * std::sin(dLon / 2) *
                         std::sin(dLon / 2);
    // Rounding can lift h just above 1 for opposite points, where asin would give NaN.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

}  // namespace platform
