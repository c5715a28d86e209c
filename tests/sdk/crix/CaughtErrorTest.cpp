// Reported errors and engine exceptions: recorded with every thread and uploaded like crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCaughtError.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixModel.h"
#include "tests/sdk/crix/CrixFixture.h"
#include "tests/support/HangBound.h"

namespace crixtest {
namespace {

using namespace crixsdk;

std::atomic<int> gThreads{-1};
std::atomic<bool> gCrashThread{false};

int readRecord() {
    auto record = CrixCrashData::expData();
    gThreads = static_cast<int>(record->allThreadInfos.size());
    gCrashThread = record->crashThreadInfo != nullptr;
    return 0;
}

struct CaughtErrorTest : CrixTest {
    // Reports on another thread while the test moves the clock through the upload's wait. Bounded
    // by time, not by a count of steps: a step taken before the thread sleeps (it is still saving
    // the report, slowly on a loaded machine) is lost to it, and a thread left asleep with no step
    // to come would hold the join for good.
    void report(std::function<void()> work) {
        std::atomic<bool> done{false};
        std::thread reporting([&] {
            work();
            done = true;
        });
        const auto deadline = testsupport::hangDeadline();
        while (!done && std::chrono::steady_clock::now() < deadline) {
            env.runUntil([&] { return done.load(); }, 1.0);
            if (!done) env.advance(1.0);
        }
        reporting.join();
    }

    crix::ExceptionUpload lastUpload() {
        EXPECT_TRUE(waitForRequests(server.requestCount() + 0));
        const auto requests = server.requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->crashes && !it->crashes->list.empty()) return it->crashes->list.back();
        ADD_FAILURE() << "no 530";
        return {};
    }

    void install() {
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        ASSERT_TRUE(waitForRequests(1));
        crixExceptionCallback = readRecord;
    }
};

TEST(EngineStack, LinesBecomeFrames) {
    struct Case {
        const char* text;
        const char* method;
        const char* file;
        int64_t line;
    };
    const Case cases[] = {
        {"Player.Update () (at Assets/Player.cs:42)", "Player.Update", "Assets/Player.cs", 42},
        {"Foo.Bar (System.Object) [0x00000] in <filename unknown>:0",
         "Foo.Bar (System.Object) [0x00000] in <filename unknown>:0", "unknown file", 0},
        {"Foo.Bar ()\n", "Foo.Bar ()", "unknown file", 0},
        {"Game.Run (Int32 a) [0x0001] in /src/Game.cs:7", "Game.Run", "/src/Game.cs", 7},
    };
    for (const auto& c : cases) {
        const auto frames = UnityUncaughtException::parseStackTrace(c.text);
        ASSERT_EQ(frames.size(), 1u) << c.text;
        EXPECT_EQ(frames[0].method, c.method);
        EXPECT_EQ(frames[0].file, c.file);
        EXPECT_EQ(frames[0].lineNumber, c.line);
    }
    const auto two = UnityUncaughtException::parseStackTrace("A.B () (at a.cs:1)\nC.D () (at c.cs:2)\n");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].method, "C.D");
    EXPECT_TRUE(UnityUncaughtException::parseStackTrace("").empty());
    EXPECT_EQ(UnityUncaughtException::exceptionWithName("E", "r", "")->printCallStack(), "");
}

TEST(EngineBridge, CallbacksAreStoredOnlyWhole) {
    auto unity = Unity::sharedInstance();
    unity->addCallback(std::string("onCrash"), std::string("GameRoot"), std::nullopt);
    EXPECT_FALSE(unity->callbackForKey("k"));
    unity->addCallback(std::string("onCrash"), std::string("GameRoot"), std::string("k"));
    EXPECT_EQ(unity->callbackForKey("k"), (std::vector<std::string>{"GameRoot", "onCrash"}));
}

TEST_F(CaughtErrorTest, ACaughtExceptionIsSavedWithEveryThreadAndUploaded) {
    install();
    auto exception = std::make_shared<platform::Exception>("BoxReplyException", "r");
    report([&] { CrashReporter::sharedInstance()->reportException(exception, "m"); });
    ASSERT_TRUE(waitForRequests(2));
    const auto upload = lastUpload();
    EXPECT_EQ(upload.crashType, "100");
    EXPECT_EQ(upload.exceptionType, "BoxReplyException");
    EXPECT_EQ(upload.causedBy, "r\t***[Message: m]");
    EXPECT_NE(upload.callStack.find("crix_sdk_test"), std::string::npos) << upload.callStack;
    // The threads gathered for a caught error are the record's (this process has several).
    EXPECT_GE(gThreads.load(), 2);
    EXPECT_FALSE(gCrashThread.load());
    // The record is clear for what comes next.
    EXPECT_TRUE(CrixCrashData::expData()->type.empty());
}

TEST_F(CaughtErrorTest, AnErrorWithAThreadsTextHasNoThreadsAndItsOwnStack) {
    install();
    report([] { CrashReporter::sharedInstance()->reportError("ParseError", "bad frame", "frame 1\nframe 2", "t"); });
    ASSERT_TRUE(waitForRequests(2));
    const auto upload = lastUpload();
    EXPECT_EQ(upload.exceptionType, "ParseError");
    EXPECT_EQ(upload.causedBy, "bad frame");
    EXPECT_EQ(upload.callStack, "frame 1\nframe 2");
    EXPECT_EQ(gThreads.load(), 0);
}

TEST_F(CaughtErrorTest, AnEngineExceptionKeepsItsTypeAndPrintedStack) {
    install();
    report([] {
        CrashReporter::sharedInstance()->reportUnityExceptionWithName(std::string("NullReferenceException"), "oops",
                                                                      "Player.Update () (at Assets/Player.cs:42)");
    });
    ASSERT_TRUE(waitForRequests(2));
    const auto upload = lastUpload();
    EXPECT_EQ(upload.crashType, "104");
    EXPECT_EQ(upload.exceptionType, "NullReferenceException");
    EXPECT_EQ(upload.causedBy, "oops");
    EXPECT_NE(upload.callStack.find("Player.Update"), std::string::npos);
    EXPECT_NE(upload.callStack.find("Assets/Player.cs:42"), std::string::npos);
    // Dated when it was reported, like a caught error (not 1970).
    const int64_t now = static_cast<int64_t>(CrixDeviceUtil::nowMillis());
    EXPECT_GT(upload.cashTime, now - 60'000);
    EXPECT_LE(upload.cashTime, now);
}

}  // namespace
}  // namespace crixtest
