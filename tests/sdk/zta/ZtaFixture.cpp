/*
 * Sets up the process-wide state a ZTA test runs on, puts it back afterwards, and gives tests
 * helpers to drive the module and look at its results. An event goes from the store's queue into
 * the events table, which rows() reads back, and from there to the simulated server, whose request
 * count waitForRequests() polls. Both drain the queues first, because that work is asynchronous.
 * The network helpers always set Wi-Fi and cellular together, so no state left by an earlier call
 * shows through.
 */
#include "ZtaFixture.h"

#include "platform/locale/TimeZone.h"
#include "platform/net/Reachability.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"

namespace ztatest {

using namespace chirra::zta;

ZtaTest::ZtaTest() {
    const std::string bundle = bundlePath();
    platform::createDirectoryAtPath(bundle, true);
    platform::Value info = platform::Value::Dictionary{{"CFBundleIdentifier", "com.quendle.companion"},
                                                       {"CFBundleShortVersionString", "2.1.0"}};
    platform::PropertyList::writePropertyList(info, bundle + "/Info.plist", platform::PropertyListFormat::XML);
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));
    platform::TimeZone::setDefault(platform::TimeZone::gmt());
    wifi = std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    platform::WiFi::setProvider(wifi);
    platform::Reachability::setCellularAvailable(false);
    // A fatal assertion cannot be used in a constructor, so a failed start is recorded and the
    // setup goes on.
    EXPECT_TRUE(server.start(heldPort.port()));
    ZTASettings settings;
    settings.reportUrl = server.url();
    settings.speedAllowLoopback = true;
    ZTASettings::set(settings);
    ZQOZTA::resetForTesting();
}

ZtaTest::~ZtaTest() {
    ZQOZTA::resetForTesting();
    server.stop();
    platform::WiFi::setProvider(nullptr);
    platform::Reachability::setCellularAvailable(false);
    ZTASettings::reset();
    platform::TimeZone::resetDefault();
}

std::string ZtaTest::bundlePath() const { return container.root() + "/Quendle.app"; }

void ZtaTest::online() {
    wifi->setSSID(std::string("HomeNetwork"));
    platform::Reachability::setCellularAvailable(false);
}

void ZtaTest::cellular() {
    wifi->setSSID(std::nullopt);
    platform::Reachability::setCellularAvailable(true);
}

void ZtaTest::offline() {
    wifi->setSSID(std::nullopt);
    platform::Reachability::setCellularAvailable(false);
}

bool ZtaTest::waitForRequests(size_t n) {
    // More than n requests also end the wait, so a test wanting an exact number must check the
    // count itself.
    return env.runUntil(
        [&] {
            drain();
            return server.requestCount() >= n;
        });
}

std::vector<ZtaTest::Row> ZtaTest::rows() {
    auto store = ZQOZTAStore::getInstance();
    store->drain();
    std::vector<std::vector<std::string>> raw;
    store->query("select status, send_count, content from events order by event_id", raw);
    std::vector<Row> out;
    // Content that does not parse becomes a null Value, and the row is still returned.
    for (const auto& r : raw)
        out.push_back({std::atoi(r[0].c_str()), std::atoi(r[1].c_str()),
                       platform::Value::fromJSON(r[2]).value_or(platform::Value())});
    return out;
}

std::shared_ptr<ZQOZTACustomEvent> ZtaTest::custom(const std::string& id, uint32_t ts) {
    auto e = std::make_shared<ZQOZTACustomEvent>();
    e->eventID = id;
    // Zero means no time was given and leaves the event's own ts in place.
    if (ts) e->ts = ts;
    return e;
}

}  // namespace ztatest
