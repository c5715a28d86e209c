// NotificationCenter: synchronous delivery on the posting thread, weak observers, filters, and
// changes of the observer list while posting.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/testing/TestEnvironment.h"

using platform::DispatchQueue;
using platform::Notification;
using platform::NotificationCenter;
using platform::Object;

namespace {

// Records each delivery: names and threads grow by one entry per call, while state keeps only the
// latest value. Nothing is locked, so a listener must not be notified from two threads at once.
struct Listener : Object {
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
    void heartbeatStateDidChange(const Notification& n) {
        names.push_back(n.name());
        threads.push_back(std::this_thread::get_id());
        state = n.userInfoValue("HeartbeatStateKey");
    }
    platform::Value state;
};

struct NotificationCenterTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    NotificationCenter center;  // a private center per test
};

TEST_F(NotificationCenterTest, DeliveryIsSynchronousOnThePostingThread) {
    auto listener = std::make_shared<Listener>();
    center.addObserver(listener, &Listener::heartbeatStateDidChange, "HeartbeatStateDidChangeNotification");
    std::thread::id poster;
    // Posting from a second thread lets the test tell the posting thread from the main one. The
    // join below makes the recorded data readable without a lock.
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center.post("HeartbeatStateDidChangeNotification", nullptr,
                    {{"HeartbeatStateKey", platform::Value(3)}});
        // Delivered before post returned.
        EXPECT_EQ(listener->names.size(), 1u);
    });
    t.join();
    ASSERT_EQ(listener->threads.size(), 1u);
    EXPECT_EQ(listener->threads[0], poster);
    EXPECT_EQ(listener->state, platform::Value(3));
}

TEST_F(NotificationCenterTest, AnObserverThatIsGoneIsSkipped) {
    auto gone = std::make_shared<Listener>();
    auto kept = std::make_shared<Listener>();
    center.addObserver(gone, &Listener::heartbeatStateDidChange, "A");
    center.addObserver(kept, &Listener::heartbeatStateDidChange, "A");
    // Drops the last owner. The center holds observers weakly, so the listener is destroyed here
    // although it was not removed.
    gone.reset();
    center.post("A");
    EXPECT_EQ(kept->names.size(), 1u);
    // Only the living observer is counted.
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST_F(NotificationCenterTest, NameAndSenderFiltersAndRemoval) {
    auto link = std::make_shared<Object>();
    auto other = std::make_shared<Object>();
    auto byName = std::make_shared<Listener>();
    auto bySender = std::make_shared<Listener>();
    auto all = std::make_shared<Listener>();
    center.addObserver(byName, &Listener::heartbeatStateDidChange, "A");
    center.addObserver(byName, &Listener::heartbeatStateDidChange, "B");
    center.addObserver(bySender, &Listener::heartbeatStateDidChange, "A", link);
    // An empty name matches every notification, so this listener gets all three posts below,
    // whatever their name or sender.
    center.addObserver(all, &Listener::heartbeatStateDidChange, "");
    center.post("A", link);
    center.post("A", other);
    center.post("B");
    // No sender filter was given, so A arrives from both link and other.
    EXPECT_EQ(byName->names, (std::vector<std::string>{"A", "A", "B"}));
    EXPECT_EQ(bySender->names, (std::vector<std::string>{"A"}));
    EXPECT_EQ(all->names.size(), 3u);

    // With a name, only that registration goes: byName still hears B. Without one, as on the next
    // line, all registrations of the observer go.
    center.removeObserver(byName.get(), "A");
    center.removeObserver(all.get());
    center.post("A", link);
    center.post("B");
    EXPECT_EQ(byName->names, (std::vector<std::string>{"A", "A", "B", "B"}));
    // The second A comes from the last round, where link posted it again; the A from other was
    // filtered out.
    EXPECT_EQ(bySender->names.size(), 2u);
    EXPECT_EQ(all->names.size(), 3u);
}

TEST_F(NotificationCenterTest, BlockObserversRunOnTheirQueueWhileThePosterWaits) {
    std::atomic<bool> ranOnMain{false};
    auto token = center.addObserver("ForeceFlushVideoNotification", nullptr, DispatchQueue::main(),
                                    [&](const Notification&) { ranOnMain = DispatchQueue::isMainThread(); });
    std::atomic<bool> postReturned{false};
    std::thread poster([&] {
        center.post("ForeceFlushVideoNotification");
        postReturned = true;
    });
    // The poster is blocked in post until the main queue runs the block, so the main thread has to
    // keep running its work here. Joining first would leave each thread waiting for the other.
    ASSERT_TRUE(env.runUntil([&] { return postReturned.load(); }));
    poster.join();
    EXPECT_TRUE(ranOnMain);  // and it had run by the time post returned

    // From the main thread itself it runs inline.
    ranOnMain = false;
    center.post("ForeceFlushVideoNotification");
    EXPECT_TRUE(ranOnMain);

    center.removeObserver(token);
    ranOnMain = false;
    center.post("ForeceFlushVideoNotification");
    EXPECT_FALSE(ranOnMain);
}

TEST_F(NotificationCenterTest, ChangesDuringAPostAffectOnlyObserversNotYetCalled) {
    std::vector<std::string> calls;
    // Declared before the first observer because its block captures both by reference; second is
    // filled in before the post that reads it.
    std::shared_ptr<platform::NotificationObserver> second, added;
    auto first = center.addObserver("N", nullptr, nullptr, [&](const Notification&) {
        calls.push_back("first");
        // Observers are called in registration order, so second is still waiting for its turn. The
        // observer added next is not called in this post either, which leaves just "first" in the
        // list.
        center.removeObserver(second);  // before its turn: not called
        added =
            center.addObserver("N", nullptr, nullptr, [&](const Notification&) { calls.push_back("added"); });
    });
    second =
        center.addObserver("N", nullptr, nullptr, [&](const Notification&) { calls.push_back("second"); });
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    // Without this, the next post would call first again and register yet another observer. Now
    // only the added one is left.
    center.removeObserver(first);
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

struct Counter : Object {
    // Atomic because several posting threads may call the same observer at once.
    std::atomic<int> calls{0};
    void count(const Notification&) { ++calls; }
};

TEST_F(NotificationCenterTest, ConcurrentPostsAndRegistrationsAreSafe) {
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // Keeps adding and removing both kinds of observer while the posts go on, so the list
        // changes under running deliveries.
        while (!stop) {
            auto l = std::make_shared<Counter>();
            center.addObserver(l, &Counter::count, "C");
            auto token = center.addObserver("C", nullptr, nullptr, [&](const Notification&) { ++delivered; });
            center.removeObserver(token);
            center.removeObserver(l.get());
        }
    });
    // Registered before any poster starts, so it sees each of the 900 posts (3 threads times 300).
    auto steady = center.addObserver("C", nullptr, nullptr, [&](const Notification&) { ++delivered; });
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 300; ++i) center.post("C");
        });
    for (auto& p : posters) p.join();
    // Set only after the posters are done, so the churn can go on for the whole of their run.
    stop = true;
    churn.join();
    // A lower bound, since the churning block observers share this counter and may add to it.
    EXPECT_GE(delivered.load(), 900);
}

TEST(NotificationCenterDefault, IsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
