// The position helper against the scripted location source (virtual clock), and the geocoding
// helpers against the fixture geocoder.
#include <gtest/gtest.h>

#include "app/Libraries/Location/CLGeocoder+Easy.h"
#include "app/Libraries/Location/LocationManager.h"
#include "platform/device/Device.h"
#include "platform/location/Location.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace quendle {
namespace {

using platform::Location;
using platform::LocationScript;

// Runs LocationManager on a virtual clock: LocationScript schedules fixes and failures, advancing
// env delivers them, and the handlers collect them in fixes and failures. The corrective setting
// chooses the source, a map view when true and a location manager when false, and the source is
// dropped once updates stop. The last test asks the geocoding helpers several questions at once
// and checks the answers in the order of asking.
Location at(double latitude, double longitude) {
    Location location;
    location.coordinate = {latitude, longitude};
    return location;
}

const platform::Error kNoFix(platform::kLocationErrorDomain, platform::kLocationErrorUnknown);

class LocationTest : public ::testing::Test {
protected:
    LocationTest() { LocationScript::reset(); }
    // The script and the device identity are shared by the whole process, so they are put back for
    // the next test.
    ~LocationTest() override {
        LocationScript::reset();
        platform::Device::resetIdentity();
    }

    // A missing handler is passed as null, not as an empty lambda, because the manager behaves
    // differently without a success handler.
    void start(bool withSuccess = true, bool withFailure = true) {
        manager->startUpdatingLocationWithSuccessHandler(
            withSuccess ? LocationManager::SuccessHandler([this](const Location& l) { fixes.push_back(l); }) : nullptr,
            withFailure ? LocationManager::FailureHandler([this](const platform::Error& e) { failures.push_back(e); })
                        : nullptr);
    }
    // Looks only at the source that corrective selects now. After a change of corrective during a
    // run it says nothing about the source still going.
    bool running() const {
        return manager->corrective() ? manager->mapView() && manager->mapView()->showsUserLocation()
                                     : manager->locationManager() && manager->locationManager()->isUpdatingLocation();
    }

    // Declared before the manager, so the clock is there first and is destroyed after it.
    platform::testing::TestEnvironment env;
    std::shared_ptr<LocationManager> manager = LocationManager::create();
    std::vector<Location> fixes;
    std::vector<platform::Error> failures;
};

TEST_F(LocationTest, DefaultsGiveOneSuccessAndReleaseTheSource) {
    EXPECT_TRUE(manager->corrective());
    EXPECT_TRUE(manager->stopUpdatingWhenSuccess());
    start();
    ASSERT_TRUE(manager->mapView());
    EXPECT_FALSE(manager->locationManager());
    LocationScript::scheduleFix(1.0, at(31.2, 121.5));
    // The second fix must not arrive: with the default settings the first success ends the
    // updates.
    LocationScript::scheduleFix(2.0, at(31.3, 121.6));
    env.advance(0.999);
    EXPECT_TRUE(fixes.empty());
    env.advance(2.0);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0], at(31.2, 121.5));
    EXPECT_FALSE(manager->mapView());
    EXPECT_EQ(LocationScript::runningSourceCount(), 0u);
}

TEST_F(LocationTest, EitherSourceStopsAfterAFailure) {
    for (const bool corrective : {true, false}) {
        failures.clear();
        manager->setCorrective(corrective);
        start();
        // Times count from the moment of scheduling. The second round starts with the clock at
        // 3.0, and its failure comes one second later.
        LocationScript::scheduleFailure(1.0, kNoFix);
        // Due after the failure, this fix would show up in fixes if the source were still running.
        LocationScript::scheduleFix(2.0, at(1, 2));
        env.advance(3.0);
        ASSERT_EQ(failures.size(), 1u) << corrective;
        EXPECT_EQ(failures[0], kNoFix);
        EXPECT_TRUE(fixes.empty());
        EXPECT_FALSE(running()) << corrective;
    }
}

TEST_F(LocationTest, WithoutASuccessCallableAFixNeitherCallsNorStops) {
    for (const bool corrective : {true, false}) {
        manager->setCorrective(corrective);
        start(/*withSuccess=*/false, /*withFailure=*/true);
        LocationScript::scheduleFix(1.0, at(1, 2));
        env.advance(1.0);
        EXPECT_TRUE(fixes.empty());
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(running()) << corrective;
        // The fix did not stop the source, so it has to be stopped by hand before the next round
        // switches to the other one.
        manager->stopUpdatingLocation();
    }
}

TEST_F(LocationTest, WithoutStoppingEveryFixArrivesUntilTheStop) {
    manager->setStopUpdatingWhenSuccess(false);
    manager->setCorrective(false);
    start();
    for (int i = 1; i <= 3; ++i) LocationScript::scheduleFix(i, at(i, i));
    // With stopping on success turned off, a failure is passed on as well and the source keeps
    // running.
    LocationScript::scheduleFailure(3.5, kNoFix);
    env.advance(3.5);
    EXPECT_EQ(fixes, (std::vector<Location>{at(1, 1), at(2, 2), at(3, 3)}));
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(running());
    manager->stopUpdatingLocation();
    LocationScript::scheduleFix(1.0, at(4, 4));
    env.advance(1.0);
    EXPECT_EQ(fixes.size(), 3u);
    EXPECT_EQ(LocationScript::runningSourceCount(), 0u);
}

TEST_F(LocationTest, TheLocationManagerIsSetUpAndAsksForAuthorisationFromSystem8) {
    // Version 10.3.1 shows that the parts compare as numbers: as text, 10 would sort before 8 and
    // no request would be made.
    const std::vector<std::pair<std::string, int>> cases = {{"8.0", 1}, {"10.3.1", 1}, {"7.1", 0}};
    for (const auto& [version, requests] : cases) {
        platform::DeviceIdentity identity;
        identity.systemVersion = version;
        platform::Device::setIdentity(identity);
        manager->setCorrective(false);
        start();
        // Holding the source here lets it be examined after the manager has let go of it.
        const auto source = manager->locationManager();
        ASSERT_TRUE(source);
        EXPECT_EQ(source->whenInUseAuthorizationRequests(), requests) << version;
        EXPECT_EQ(source->desiredAccuracy(), platform::kLocationAccuracyBest);
        EXPECT_EQ(source->activityType(), platform::ActivityType::Other);
        EXPECT_EQ(source->distanceFilter(), platform::kDistanceFilterNone);
        EXPECT_FALSE(source->pausesLocationUpdatesAutomatically());
        EXPECT_TRUE(source->isUpdatingLocation());
        manager->stopUpdatingLocation();
        EXPECT_FALSE(source->isUpdatingLocation());
        EXPECT_FALSE(manager->locationManager());
    }
}

TEST_F(LocationTest, ChangingCorrectiveBeforeTheStopLeavesTheRunningSourceGoing) {
    manager->setStopUpdatingWhenSuccess(false);
    start();  // the map view
    manager->setCorrective(false);
    // The stop goes by the present value of corrective, so the map view started above keeps
    // delivering.
    manager->stopUpdatingLocation();  // acts on the location manager, which is not running
    LocationScript::scheduleFix(1.0, at(5, 6));
    env.advance(1.0);
    EXPECT_EQ(fixes.size(), 1u);
    // Only with the old value back does the stop reach the map view.
    manager->setCorrective(true);
    manager->stopUpdatingLocation();
    EXPECT_EQ(LocationScript::runningSourceCount(), 0u);
}

TEST_F(LocationTest, GeocodingGivesTheFirstPlacemarkOrNone) {
    platform::Placemark harbour{"Harbour Gate", "1 Quay Road", "Porton", "Nowhere", at(10.0, 20.0)};
    platform::Placemark market{"Old Market", "5 Quay Road", "Porton", "Nowhere", at(10.004, 20.0)};
    platform::Geocoder::setPlaces({harbour, market});
    platform::Geocoder::setResponseDelay(0.5);

    std::vector<std::pair<std::optional<platform::Placemark>, std::optional<platform::Error>>> answers;
    const auto record = [&](const auto& placemark, const auto& error) { answers.emplace_back(placemark, error); };
    // Both places are on Quay Road; the answer is the first match, the harbour.
    geocodeAddressString("quay road", record);
    geocodeAddressString("atlantis", record);
    // The latitude is 0.0001 from the market and 0.0039 from the harbour, so the nearest place
    // wins over the first in the list.
    reverseGeocodeCoordinate({10.0039, 20.0}, record);  // nearer the market
    reverseGeocodeCoordinate({50.0, 50.0}, record);
    env.advance(0.499);
    EXPECT_TRUE(answers.empty());  // answers come after the delay, never at once
    env.advance(0.001);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].first, harbour);
    EXPECT_FALSE(answers[0].second);
    EXPECT_FALSE(answers[1].first);
    ASSERT_TRUE(answers[1].second);
    // An address without a match gives no placemark but an error saying that nothing was found.
    EXPECT_EQ(answers[1].second->code(), platform::kLocationErrorGeocodeFoundNoResult);
    EXPECT_EQ(answers[2].first, market);
    EXPECT_FALSE(answers[3].first);
}

}  // namespace
}  // namespace quendle
