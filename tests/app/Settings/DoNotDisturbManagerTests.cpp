// The do-not-disturb queue as one table of event sequences: the pads' two notifications, tasks
// dispatched, cleaned, and dispatched from a running task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Models/More/DoNotDisturbManager.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace quendle {
namespace {

struct Case {
    const char* name;
    // start, stop, clean, "A".."Z" dispatch a task that records its letter, "*" dispatches a task
    // that records "*" and dispatches another one recording "inner".
    std::vector<std::string> events;
    std::string ran;          // letters run, in order
    int64_t finalState;
};

TEST(DoNotDisturbManager, EventSequences) {
    platform::testing::TestEnvironment env;
    const std::vector<Case> cases = {
        {"idle runs at once", {"A"}, "A", 0},
        {"kept until the pad goes", {"start", "A"}, "", 2},
        {"one waits, the next is dropped", {"start", "A", "B", "stop"}, "A", 0},
        {"start and stop with nothing", {"start", "stop"}, "", 0},
        {"a second pad keeps the first task", {"start", "A", "start", "B", "stop"}, "AB", 0},
        {"clean drops the waiting task", {"start", "A", "clean", "stop"}, "", 0},
        {"stop without start", {"stop", "A"}, "A", 0},
        {"after the run tasks run at once", {"start", "A", "stop", "B"}, "AB", 0},
        {"a task dispatched from a running task is dropped", {"start", "*", "stop", "C"}, "*C", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoNotDisturbManager manager;
        std::string ran;
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const auto& e : c.events) {
            if (e == "start") {
                center.post(DoNotDisturbDidStartNotification);
            } else if (e == "stop") {
                center.post(DoNotDisturbDidStopNotification);
            } else if (e == "clean") {
                manager.clean();
            } else if (e == "*") {
                manager.dispatchDoNotDisturbingTask([&] {
                    ran += "*";
                    manager.dispatchDoNotDisturbingTask([&] { ran += "inner"; });
                });
            } else {
                manager.dispatchDoNotDisturbingTask([&ran, e] { ran += e; });
            }
        }
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(manager.doNotDisturbState(), c.finalState);
    }
}

TEST(DoNotDisturbManager, AGoneManagerHearsNothing) {
    platform::testing::TestEnvironment env;
    { DoNotDisturbManager manager; }
    platform::NotificationCenter::defaultCenter().post(DoNotDisturbDidStartNotification);
    platform::NotificationCenter::defaultCenter().post(DoNotDisturbDidStopNotification);
    SUCCEED();  // under the sanitizers a handler left registered would touch freed memory
}

}  // namespace
}  // namespace quendle
