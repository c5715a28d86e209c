/*
 * Opens links by scheme and checks which application receives them, who is named as the sender and
 * which lifecycle events the switch causes. The targets are a peer installed in the same process,
 * the application itself, and a second directory object reached through a Unix socket. The
 * application and the directory are shared objects, so the fixture resets both around each test.
 * The first two tests launch the application, attach it to the directory and then compare the
 * recorded events in order; the socket test works on directories alone and polls until a link
 * arrives.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/apps/ApplicationDirectory.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"

namespace {

using platform::apps::ApplicationDirectory;

// `add` and `size` both take the lock, so a handler may append while the test polls. The tests
// index `links` directly only after `size` has reached the expected count.
struct Delivered {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> links;
    void add(const std::string& url, const std::string& sender) {
        std::lock_guard lock(mutex);
        links.emplace_back(url, sender);
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return links.size();
    }
};

// Lifecycle callbacks and links go into one list, so a single comparison checks their order
// relative to each other.
struct RecordingDelegate : platform::ui::ApplicationDelegate {
    std::vector<std::string> events;
    void willResignActive(platform::ui::Application&) override { events.push_back("resign"); }
    void didEnterBackground(platform::ui::Application&) override { events.push_back("background"); }
    void willEnterForeground(platform::ui::Application&) override { events.push_back("foreground"); }
    void didBecomeActive(platform::ui::Application&) override { events.push_back("active"); }
    bool openURL(platform::ui::Application&, const std::string& url, const std::string& source) override {
        events.push_back("url " + url + " from " + source);
        return true;
    }
};

struct DirectoryTest : ::testing::Test {
    // `env` and `container` are members, so they exist before this body runs and outlive the
    // destructor's body: both resets happen with the test environment and container in place.
    DirectoryTest() {
        platform::ui::Application::resetShared();
        ApplicationDirectory::resetShared();
    }
    ~DirectoryTest() override {
        ApplicationDirectory::resetShared();
        platform::ui::Application::resetShared();
    }
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
};

TEST_F(DirectoryTest, ASwitchToAnotherApplicationAndBack) {
    auto app = platform::ui::Application::shared();
    auto delegate = std::make_shared<RecordingDelegate>();
    app->launch(delegate);
    platform::apps::attachApplication(app, {"com.quendle.companion", {"wxq1"}}, false);
    auto directory = ApplicationDirectory::shared();
    // A strong pointer captured by the handler would form a cycle, and the directory would survive
    // `resetShared`.
    std::weak_ptr<ApplicationDirectory> weak = directory;  // the directory holds the handler
    directory->installInProcess({"com.peer", {"peer"}}, [weak](const std::string& url, const std::string& sender) {
        EXPECT_EQ(sender, "com.quendle.companion");
        if (auto d = weak.lock()) d->openFrom("com.peer", "wxq1://answer?to=" + url.substr(7));
    });
    // Drops what the launch recorded, leaving only the events of the switch.
    delegate->events.clear();

    EXPECT_FALSE(app->canOpenURL("nobody://x"));
    EXPECT_FALSE(app->openURL("nobody://x"));
    // Schemes match without regard to case: the peer registered "peer".
    ASSERT_TRUE(app->canOpenURL("PEER://x"));
    ASSERT_TRUE(app->openURL("peer://x"));
    env.runPending();
    // The link arrives between "foreground" and "active", so the application handles it before it
    // is active again.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"resign", "background", "foreground",
                                                          "url wxq1://answer?to=x from com.peer", "active"}));
}

// A link of the application's own scheme (one of its pages answering it) reaches its handler and
// leaves it in front: no switch, no background.
TEST_F(DirectoryTest, ALinkToItselfKeepsTheApplicationInFront) {
    auto app = platform::ui::Application::shared();
    auto delegate = std::make_shared<RecordingDelegate>();
    app->launch(delegate);
    platform::apps::attachApplication(app, {"com.quendle.companion", {"wxq1"}}, false);
    delegate->events.clear();
    ASSERT_TRUE(app->openURL("wxq1://callback/?#result=complete"));
    // Lets time pass before the check, so that a stray lifecycle event would be recorded and break
    // the one-entry comparison.
    env.advance(200);
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"url wxq1://callback/?#result=complete from com.quendle.companion"}));
    EXPECT_EQ(app->applicationState(), platform::ui::ApplicationState::Active);
}

TEST_F(DirectoryTest, PublishedApplicationsAreReachedOverTheirSocket) {
    // Declared before `peer`, whose handler refers to it, so it is destroyed after the peer.
    Delivered got;
    // A separate object rather than the shared one plays the other application.
    auto peer = std::make_shared<ApplicationDirectory>();
    ASSERT_TRUE(peer->setSelf({"com.chirra.messenger", {"chirra"}},
                              [&](const std::string& url, const std::string& sender) { got.add(url, sender); }, true));

    auto directory = ApplicationDirectory::shared();
    directory->setSelf({"com.quendle.companion", {"wxq1"}}, {}, false);
    // Must hold before the next line dereferences the result of the lookup.
    ASSERT_TRUE(directory->canOpen("chirra://app/wxq1/"));
    EXPECT_EQ(directory->applicationForURL("chirra://")->bundleIdentifier, "com.chirra.messenger");
    ASSERT_TRUE(directory->open("chirra://app/wxq1/sendreq/?"));
    ASSERT_TRUE(env.runUntil([&] { return got.size() == 1; }));
    EXPECT_EQ(got.links[0], (std::pair<std::string, std::string>{"chirra://app/wxq1/sendreq/?", "com.quendle.companion"}));

    // A message that claims more than the limit is refused unread; the listener carries on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, so the path copied below without its terminator still ends in a null byte.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = ApplicationDirectory::storageDirectory() + "/com.chirra.messenger.sock";
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Only a length, with no body after it: read most significant byte first, it claims 2147483647
    // bytes.
    const uint8_t huge[4] = {0x7f, 0xff, 0xff, 0xff};
    ASSERT_EQ(::write(fd, huge, 4), 4);
    ::close(fd);
    ASSERT_TRUE(directory->open("chirra://second"));
    // A count of exactly two shows that the oversized message added no link and that the listener
    // still accepts connections.
    ASSERT_TRUE(env.runUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got.links[1].first, "chirra://second");

    // Once the peer has gone, its scheme is no longer there.
    peer.reset();
    // `peer` was the test's only reference, so the reset destroys that directory, and both the
    // query and the open must now fail.
    EXPECT_FALSE(directory->canOpen("chirra://"));
    EXPECT_FALSE(directory->open("chirra://third"));
}

}  // namespace
