// The box lists against simulated boxes on 127.0.0.2 and 127.0.0.3 found by a real discovery on
// loopback: which boxes are listed, which row carries the check mark, which box the list links by
// itself, and what a tap links or switches to.
#include <gtest/gtest.h>

#include "app/Controllers/Connection/Screens/QuendleCell.h"
#include "app/Controllers/Connection/Screens/QuendleListViewController.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "platform/ui/controllers/NavigationController.h"
#include "sim/box/LinkWire.h"
#include "tests/app/ConnectionScreens/ConnectionScreensTestSupport.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"

namespace quendle {
namespace {

using platform::Value;
using namespace platform::ui;

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object; the constant only gives the call a place at namespace
// scope and must not be deleted.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ControlTestEnvironment);

// Starts from the shared screens profile, turns the discovery reply on and the remote-control sink
// off. With no apName, both access point keys are left out of the box's reply rather than sent
// empty, which is how a test gets a box without a name.
sim::BoxProfile discoverable(std::string serial, std::string host, std::optional<std::string> apName) {
    auto profile = testing::screensProfile(std::move(serial), std::move(host));
    profile.serveDiscovery = true;
    profile.serveRemoteControl = false;
    if (apName)
        profile.apName = *apName;
    else
        profile.omittedKeys = {"apName", "apPassword"};
    return profile;
}

// A root container that only records. Each requested switch is stored as the box's host and the
// other operations do nothing, so a tap in the switch screen can be checked without any box really
// being relinked.
class SwitchRoot : public ViewController, public RemoteControlRootOperations {
public:
    void transitToInitialization() override {}
    void transitToLogoutViewController() override {}
    void reLinkQuendle() override {}
    void switchToQuendle(const std::shared_ptr<Quendle>& quendle) override {
        // A box without a host is recorded as an empty string, so the request still counts in the
        // comparison.
        switched.push_back(quendle->host().value_or(""));
    }
    void transitToTrackPadOrDumbViewController() override {}
    std::vector<std::string> switched;
};

// startBoxes fills boxes and discoverer, showList hands that discoverer to the list, and rowTexts
// and heardConnect read the outcome from the cells and from the boxes. startBoxes therefore has to
// come before the other helpers.
class BoxList : public testing::ConnectionScreensFixture {
protected:
    void TearDown() override {
        // The discoverer is still null when a test ends before startBoxes made one. Discovery and
        // boxes stop before the base class runs its own teardown, which still moves the clock and
        // pumps events.
        if (discoverer) discoverer->stop();
        for (auto& b : boxes) b->stop();
        ConnectionScreensFixture::TearDown();
    }
    // Starts boxes on 127.0.0.2, 127.0.0.3, ... sharing one discovery port, and a discovery that
    // waits until all of them answered.
    void startBoxes(const std::vector<std::optional<std::string>>& apNames) {
        // The first box starts with port 0 and its real port is read back from its profile. The
        // later boxes get that same port, which they can share because each has its own loopback
        // address.
        uint16_t port = 0;
        for (size_t i = 0; i < apNames.size(); ++i) {
            auto profile =
                discoverable("QD-LIST-" + std::to_string(i), "127.0.0." + std::to_string(i + 2), apNames[i]);
            profile.discoveryPort = port;
            boxes.push_back(std::make_unique<sim::SimulatedBox>(profile));
            ASSERT_TRUE(boxes.back()->start());
            port = boxes.back()->profile().discoveryPort;
        }
        AppSettings::setOverride(AppSettings::Key::DiscoveryBroadcastAddress, Value("127.255.255.255"));
        AppSettings::setOverride(AppSettings::Key::DiscoveryPort, Value(static_cast<int64_t>(port)));
        discoverer = std::make_shared<QuendleDiscoverer>();
        discoverer->start();
        // The count has to match exactly. If the wait fails, the helper returns with the discovery
        // still running, and TearDown stops it.
        ASSERT_TRUE(env.runUntil([&] { return discoverer->discoveredQuendles().size() == apNames.size(); }));
        discoverer->stop();
    }
    std::shared_ptr<QuendleListViewController> showList(std::shared_ptr<Quendle> destination = nullptr) {
        auto list = std::make_shared<QuendleListViewController>();
        // Destination and discovery are both set before the window shows the list, so they are in
        // place when the screen appears.
        list->setDestinationQuendle(std::move(destination));
        list->setDiscover(discoverer);
        window->setRootViewController(list);
        settle(0.2);
        return list;
    }
    // Whether box `index` heard a heartbeat connect request: waited for when one is `expected`,
    // else given the stretch in which one would have come.
    bool heardConnect(size_t index, bool expected) {
        const auto heard = [&] { return boxes[index]->recorder().countReceived(sim::link::kConnect) > 0; };
        if (expected) return env.runUntil(heard);
        // A condition that is never true turns runUntil into a plain wait of 0.6 seconds; its
        // result is of no interest.
        env.runUntil([] { return false; }, 0.6);
        return heard();
    }
    // Reads the rows from the cells rather than from the list's data, so the text and the check
    // mark are what the user would see. A visible check mark adds " ✓" to the name. Every row must
    // yield a QuendleCell, as the cast is used directly.
    static std::vector<std::string> rowTexts(QuendleTableViewController& list) {
        std::vector<std::string> out;
        auto table = list.tableView();
        table->layoutIfNeeded();
        for (int64_t row = 0; row < table->numberOfRowsInSection(0); ++row) {
            auto cell = std::dynamic_pointer_cast<QuendleCell>(table->cellForRowAtIndexPath({0, row}));
            out.push_back(cell->contentLabel()->text() +
                          (cell->checkMarkImageView()->isHidden() ? "" : " ✓"));
        }
        return out;
    }

    std::vector<std::unique_ptr<sim::SimulatedBox>> boxes;
    std::shared_ptr<QuendleDiscoverer> discoverer;
};

// Every case is a full round with its own box, stored name and list. Check mark and link are
// separate results: on the box's access point the row links without a mark, while in the last case
// the row has the mark but does not link, because the destination has another name.
TEST_F(BoxList, ListsChecksAndLinksByThePhonesNetworkTheDestinationAndTheLastBox) {
    struct Case {
        const char* what;
        const char* phone;
        std::optional<std::string> apName;
        bool withDestination;  // a destination box named "quendle_0002"
        // An empty string stands for no stored name: the key is then removed, not set to an empty
        // value.
        const char* last;
        // An empty list means the box was discovered but not listed, since startBoxes has already
        // waited for its answer. A nameless box is listed only in the case where the phone is on
        // quendle_0007, and its row takes that name.
        std::vector<std::string> rows;
        bool links;
    } cases[] = {
        {"home network, nothing known", "HomeNet", "quendle_0002", false, "", {"quendle_0002"}, false},
        {"home network, box used last",
         "HomeNet",
         "quendle_0002",
         false,
         "quendle_0002",
         {"quendle_0002 ✓"},
         true},
        {"on the box's access point", "quendle_0002", "quendle_0002", false, "", {"quendle_0002"}, true},
        {"home network, box without a name", "HomeNet", std::nullopt, false, "quendle_0002", {}, false},
        {"a box's access point, box without a name",
         "quendle_0007",
         std::nullopt,
         false,
         "",
         {"quendle_0007 ✓"},
         true},
        {"destination box", "HomeNet", "quendle_0002", true, "", {"quendle_0002"}, true},
        {"another destination outranks network and last",
         "quendle_0002",
         "quendle_0003",
         true,
         "quendle_0003",
         {"quendle_0003 ✓"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wifi->setSSID(std::string(c.phone));
        auto defaults = platform::UserDefaults::standardUserDefaults();
        if (*c.last)
            defaults->setObject(Value(c.last), LastConnectedQuendleAPNameUserDefaultsKey);
        else
            defaults->removeObjectForKey(LastConnectedQuendleAPNameUserDefaultsKey);
        startBoxes({c.apName});
        std::shared_ptr<Quendle> destination;
        if (c.withDestination) {
            // The destination is a model made without discovery. Its serial QD-DEST differs from
            // the listed box's QD-LIST-0, so the link in the destination case cannot rest on the
            // serial number.
            auto profile = testing::screensProfile("QD-DEST");
            profile.apName = "quendle_0002";
            destination = boxModel(profile, "HomeNet");
        }
        auto list = showList(destination);
        EXPECT_EQ(rowTexts(*list), c.rows);
        // This comes before the isLinking check on purpose: where no link is expected, the flag is
        // read only after the 0.6 seconds in which a link could have begun.
        EXPECT_EQ(heardConnect(0, c.links), c.links);
        EXPECT_EQ(list->isLinking(), c.links);
        // The list leaves the window before the link is cleared, and the boxes stop only after the
        // link has had time to reach the unlinked state.
        window->setRootViewController(nullptr);
        link->clearup();
        env.runUntil([&] { return link->heartbeatState() == HeartbeatStateUnlinked; });
        discoverer->stop();
        for (auto& b : boxes) b->stop();
        // startBoxes appends, and heardConnect(0) must mean the next case's box, so the old ones
        // have to go.
        boxes.clear();
    }
}

TEST_F(BoxList, OnlyTheFirstMatchingRowLinksAndATapLinksAnyBox) {
    wifi->setSSID(std::string("HomeNet"));
    platform::UserDefaults::standardUserDefaults()->setObject(Value("quendle_0002"),
                                                              LastConnectedQuendleAPNameUserDefaultsKey);
    // Both carry the name used last.
    startBoxes({"quendle_0002", "quendle_0002"});
    auto list = showList();
    EXPECT_EQ(rowTexts(*list), (std::vector<std::string>{"quendle_0002 ✓", "quendle_0002 ✓"}));
    // The sim boxes in row order.
    std::vector<sim::SimulatedBox*> byRow;
    // Boxes are matched by host because both have the same name, and their answers need not arrive
    // in the order they were started.
    for (const auto& q : list->sourceDeviceArray())
        for (auto& b : boxes)
            if (b->profile().host == q->host()) byRow.push_back(b.get());
    ASSERT_EQ(byRow.size(), 2u);
    EXPECT_TRUE(env.runUntil([&] { return byRow[0]->recorder().countReceived(sim::link::kConnect) > 0; }));
    env.runUntil([] { return false; }, 0.3);  // a request to the second box would come meanwhile
    EXPECT_EQ(byRow[1]->recorder().countReceived(sim::link::kConnect), 0u)
        << "only the first row filled links";

    // A tap during the automatic link links the tapped box, and the list stays linking.
    list->tableView()->userSelectRow({0, 1});
    ASSERT_TRUE(env.runUntil([&] { return byRow[1]->recorder().countReceived(sim::link::kConnect) > 0; }));
    // The tapped box replaces the first one as current although the automatic link had already
    // sent its request.
    EXPECT_EQ(Quendle::currentQuendle()->host(), std::optional<std::string>(byRow[1]->profile().host));
    EXPECT_TRUE(list->isLinking());
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());

    // A row beyond the list: an empty cell, never none, and nothing linked.
    auto cell = list->cellForRowAtIndexPath(*list->tableView(), {0, 5});
    ASSERT_TRUE(cell);
    EXPECT_EQ(std::dynamic_pointer_cast<QuendleCell>(cell)->contentLabel()->text(), "");
}

// One row is the current box and must ignore the tap; the other must reach the root's
// switchToQuendle exactly once.
TEST_F(BoxList, TheSwitchScreenSwitchesOnlyToAnotherBox) {
    wifi->setSSID(std::string("HomeNet"));
    startBoxes({"quendle_0002", "quendle_0003"});
    AppSettings::setOverride(AppSettings::Key::DiscoveryPort,
                             Value(static_cast<int64_t>(boxes[0]->profile().discoveryPort)));
    // The current box is the first one.
    link->linkToQuendle(discoverer->discoveredQuendles()[0]);
    // Only a current box is needed here, for the screen to compare its rows with, so the test does
    // not wait for the linked state.
    ASSERT_TRUE(env.runUntil([&] { return Quendle::currentQuendle() != nullptr; }));
    auto root = std::make_shared<SwitchRoot>();
    window->setRootViewController(NavigationController::make(root));
    auto screen = std::make_shared<SwitchQuendleViewController>();
    root->navigationController()->pushViewController(screen, false);
    // The screen has a discovery of its own; the fixture's was stopped at the end of startBoxes.
    ASSERT_TRUE(env.runUntil(
        [&] { return screen->discover() && screen->discover()->discoveredQuendles().size() == 2; }));
    settle();
    ASSERT_EQ(rowTexts(*screen).size(), 2u);
    const auto hosts = [&] {
        std::vector<std::string> out;
        for (const auto& q : screen->sourceDeviceArray()) out.push_back(q->host().value_or(""));
        return out;
    }();
    for (int64_t row = 0; row < 2; ++row) screen->tableView()->userSelectRow({0, row});
    const std::string current = Quendle::currentQuendle()->host().value_or("");
    const std::string other = hosts[0] == current ? hosts[1] : hosts[0];
    EXPECT_EQ(root->switched, std::vector<std::string>{other});
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());
    // The test still holds the screen, so a closed socket afterwards comes from its leaving the
    // stack and not from its destruction.
    root->navigationController()->popViewController(false);
    settle();
    EXPECT_FALSE(screen->discover()->broadcastSocket()) << "discovery stops when the screen goes";
}

}  // namespace
}  // namespace quendle
