// Processes that crash on purpose: each child installs the SDK through its facade and fails; the
// test sees it die of the signal and reads what reached the server (or the disk).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "platform/storage/AppContainer.h"
#include "sim/crixserver/CrixServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TestPaths.h"

#if defined(__SANITIZE_THREAD__)
#define CRIX_UNDER_TSAN 1
#elif defined(__SANITIZE_ADDRESS__)
#define CRIX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CRIX_UNDER_TSAN 1
#elif __has_feature(address_sanitizer)
#define CRIX_UNDER_ASAN 1
#endif
#endif

namespace {

// A crashed process whose capture is bounded (a crash wait of 1 or 5 s, a thread that blocks the
// capture's signal and is not waited for) ends within this many seconds of its launch: far past
// what its start and its capture take under a sanitizer on a busy machine, and short of the 20 s
// a crashed thread waits by default.
constexpr double kEndedWithinItsBound = 15.0;

constexpr const char* kRequestKey = "Qn4dLe7x";
constexpr const char* kReplyKey = "Vr2kWp9s";

struct Outcome {
    int status = -1;
    double seconds = 0;
    std::string output;
    std::vector<crix::ExceptionUpload> uploads;
    std::string crashLog;  // of the first upload
};

class CrashCapture : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(CRIX_UNDER_TSAN)
        // The thread sanitizer delivers signals late and owns the stack of a faulting process.
        GTEST_SKIP() << "crashing children are not run under the thread sanitizer";
#endif
        ASSERT_TRUE(server.start(0));
    }

    struct Launch {
        std::unique_ptr<testsupport::ChildProcess> child;
        std::chrono::steady_clock::time_point start;
        size_t requestsBefore = 0;
    };

    Launch launch(const std::string& mode, const std::string& root, std::vector<std::string> environment = {},
                  bool serverUp = true) {
        testsupport::ChildProcess::Options options;
        options.inheritQuendleSettings = false;
        options.environment = std::move(environment);
        options.environment.push_back(std::string("QUENDLE_CRIX_REQUEST_KEY=") + kRequestKey);
        options.environment.push_back(std::string("QUENDLE_CRIX_REPLY_KEY=") + kReplyKey);
#if defined(CRIX_UNDER_ASAN)
        // The address sanitizer leaves the fault signals to the SDK, as a plain build does (the
        // first entry of a name wins over the inherited one); the children end by their signal.
        options.environment.push_back(
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
            "allow_user_segv_handler=1:detect_leaks=0");
#endif
        Launch launched;
        launched.requestsBefore = server.requestCount();
        launched.start = std::chrono::steady_clock::now();
        launched.child = std::make_unique<testsupport::ChildProcess>(
            testsupport::testPath("CRIX_CRASH_CHILD_PATH"), std::vector<std::string>{mode, root, serverUp ? address() : downAddress()},
            options);
        EXPECT_TRUE(launched.child->started());
        return launched;
    }

    // Waits for the child to end; its uploads are told from others' by the device identifier it prints.
    Outcome finish(Launch& launched) {
        Outcome outcome;
        launched.child->waitForOutput(std::regex("\\$^"), 30);  // read until the child closes its output
        outcome.status = launched.child->wait();
        outcome.output = launched.child->output();
        launched.child.reset();
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched.start).count();
        std::smatch device;
        const bool known = std::regex_search(outcome.output, device, std::regex("device ([0-9A-F-]+)"));
        const auto requests = server.requests();
        for (size_t i = launched.requestsBefore; i < requests.size(); ++i)
            if (requests[i].crashes)
                for (const auto& upload : requests[i].crashes->list)
                    if (!known || upload.deviceId == device[1].str()) outcome.uploads.push_back(upload);
        if (!outcome.uploads.empty())
            for (const auto& attachment : outcome.uploads.front().attachmentList)
                if (attachment.fileName == "crash.log")
                    outcome.crashLog.assign(attachment.data.begin(), attachment.data.end());
        return outcome;
    }

    Outcome run(const std::string& mode, std::vector<std::string> environment = {}, bool serverUp = true) {
        Launch launched = launch(mode, container.root(), std::move(environment), serverUp);
        return finish(launched);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }
    std::string downAddress() const { return "127.0.0.1:" + std::to_string(down.port()); }

    platform::TemporaryAppContainer container;
    crixserver::CrixServer server{kRequestKey, kReplyKey};
    const testsupport::HeldPort down;  // an address where no server answers
};

// The threads of a crash log: "Thread N[ Crashed]: " headers, with the names above them.
struct LogThread {
    int index;
    std::string name;
    bool crashed;
    std::string frames;
};

std::vector<LogThread> threadsOf(const std::string& log) {
    std::vector<LogThread> threads;
    std::istringstream in(log);
    std::string line, name;
    LogThread* open = nullptr;
    static const std::regex nameLine("Thread (\\d+) Name: (.*)");
    static const std::regex header("Thread (\\d+)( Crashed)?: ");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, nameLine)) {
            name = m[2];
            open = nullptr;
        } else if (std::regex_match(line, m, header)) {
            threads.push_back({std::stoi(m[1]), name, m[2].matched, ""});
            name.clear();
            open = &threads.back();
        } else if (line.empty()) {
            open = nullptr;
        } else if (open) {
            open->frames += line + "\n";
        }
    }
    return threads;
}

const LogThread* crashedThread(const std::vector<LogThread>& threads) {
    const LogThread* found = nullptr;
    for (const auto& t : threads)
        if (t.crashed) {
            if (found) return nullptr;  // more than one
            found = &t;
        }
    return found;
}

// The crash log's shape with what differs between runs and machines masked: the values of the
// header lines that name the machine, the time or the run; frame, register and image lines (one
// marker for a run of them); threads other than the first and the crashed one, folded into one.
std::string maskedLog(const std::string& log) {
    static const std::vector<std::pair<std::regex, std::string>> lineRules = {
        {std::regex("^(Hardware Model|Path|Identifier|Version|Date/Time|OS Version|SDK start time|"
                    "SDK resume time|SDK enter background time|Xov DeviceId|Xov Registed Uin ): .*"),
         "$1: *"},
        {std::regex("^Process: (\\S+) \\[\\d+\\]$"), "Process: $1 [*]"},
        {std::regex("^Parent Process: .* \\[\\d+\\]$"), "Parent Process: * [*]"},
        {std::regex("^last record time delta : -?\\d+ ms$"), "last record time delta : * ms"},
        {std::regex("^\\d+ +\\S.* 0x[0-9a-f]{16} .*"), "<frame>"},
        {std::regex("^ +[a-z0-9]+: +(0x[0-9a-f]{16}|0{18}) .*"), "<registers>"},
        {std::regex("^ *0x[0-9a-f]+ - +0x[0-9a-f]+ .*"), "<image>"},
    };
    std::vector<std::string> paragraphs{""};
    std::istringstream in(log);
    std::string line;
    std::string crashed;
    while (std::getline(in, line)) {
        if (line.rfind("Crashed Thread: ", 0) == 0) crashed = line.substr(16);
        if (line.empty()) {
            paragraphs.emplace_back();
            continue;
        }
        for (const auto& [rule, replacement] : lineRules)
            if (std::regex_match(line, rule)) {
                line = std::regex_replace(line, rule, replacement);
                break;
            }
        std::string& paragraph = paragraphs.back();
        const bool marker = line.front() == '<';
        if (marker && paragraph.size() >= line.size() + 1 &&
            paragraph.compare(paragraph.size() - line.size() - 1, std::string::npos, line + "\n") == 0)
            continue;
        paragraph += line + "\n";
    }
    static const std::regex threadBlock("(Thread (\\d+) Name: [^\\n]*\\n)?Thread (\\d+)( Crashed)?: \\n[\\s\\S]*");
    std::string out, previous;
    for (auto& paragraph : paragraphs) {
        std::smatch m;
        if (std::regex_match(paragraph, m, threadBlock) && m[3] != "0" && m[3] != crashed) paragraph = "Thread *\n";
        if (paragraph == previous && paragraph == "Thread *\n") continue;
        out += paragraph + "\n";
        previous = paragraph;
    }
    return out;
}

TEST_F(CrashCapture, EachKindOfFailureIsNamedCapturedAndSentAtCrashTime) {
    struct Case {
        const char* mode;
        int signal;
        const char* type;
        const char* error;
        const char* crashedName;
        const char* faultingFrame;   // a function on the crashed (or exception) stack
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", "crix_crash_chil", "crixChildNullWrite"},
        {"abort", SIGABRT, "SIGABRT", "-6", "crix_crash_chil", "abort"},
        {"exception", SIGABRT, "QuendleTestException(SIGABRT)", "the reason", "crix_crash_chil", "crixChildThrow"},
        {"stdexception", SIGABRT, "std::runtime_error(SIGABRT)", "a standard reason", "crix_crash_chil", "main"},
        {"fpe", SIGFPE, "SIGFPE", "FPE_INTDIV", "crix_crash_chil", "crixChildDivide"},
        {"thread", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", "crix-helper", "crixChildNullWrite"},
        {"overflow", SIGSEGV, "SIGSEGV", "SEGV_ACCERR", "crix-overflow", "crixChildRecurse"},
        {"pipe", SIGPIPE, "SIGPIPE", "0", "crix_crash_chil", "write"},
        // An engine exception made fatal keeps the engine's type and its own stack.
        {"unity", SIGABRT, "UnityEngineException", "engine reason", "crix_crash_chil", "Player.Update"},
    };
    // All at once, each on its own container.
    std::vector<std::unique_ptr<platform::TemporaryAppContainer>> containers;
    std::vector<Launch> launches;
    for (const auto& c : cases) {
        containers.push_back(std::make_unique<platform::TemporaryAppContainer>());
        launches.push_back(launch(c.mode, containers.back()->root()));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.mode);
        const Outcome outcome = finish(launches[i]);
        EXPECT_EQ(outcome.status, 128 + c.signal) << outcome.output;
        EXPECT_NE(outcome.output.find(std::string("callback ") + c.type + "\n"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("still alive"), std::string::npos);
        ASSERT_EQ(outcome.uploads.size(), 1u) << outcome.output;
        const auto& upload = outcome.uploads.front();
        EXPECT_EQ(upload.exceptionType, c.type);
        EXPECT_EQ(upload.causedBy, c.error);
        EXPECT_NE(upload.callStack.find(c.faultingFrame), std::string::npos) << upload.callStack;
        const std::string& log = outcome.crashLog;
        ASSERT_FALSE(log.empty());
        // "%#018llx" prints a zero address without its "0x", as eighteen zeros.
        EXPECT_NE(log.find("Exception Type: " + std::string(c.type) + "\nException Codes: " + c.error + " at " +
                           upload.excepitonAddress + "\n"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(std::regex_match(upload.excepitonAddress, std::regex("0x[0-9a-f]{16}|0{18}")));
        const auto threads = threadsOf(log);
        ASSERT_GE(threads.size(), 3u) << log;  // main and the two parked threads at least
        EXPECT_EQ(threads.front().index, 0);
        EXPECT_EQ(threads.front().name, "crix_crash_chil");
        int parked = 0;
        for (const auto& t : threads) parked += t.name == "crix-parked";
        EXPECT_EQ(parked, 2);
        for (const auto& t : threads) EXPECT_NE(t.name, "CrixCrashWorker");  // the capture's own thread
        const LogThread* crashed = crashedThread(threads);
        ASSERT_NE(crashed, nullptr) << log;
        EXPECT_EQ(crashed->name, c.crashedName);
        EXPECT_NE(log.find("Crashed Thread: " + std::to_string(crashed->index) + "\n"), std::string::npos);
        EXPECT_NE(log.find("Binary Images:\n"), std::string::npos);
        EXPECT_TRUE(std::regex_search(log, std::regex("0x[0-9a-f]+ - +0x[0-9a-f]+ \\+crix_crash_child x86_64|"
                                                      "0x[0-9a-f]+ - +0x[0-9a-f]+ \\+crix_crash_child arm64")))
            << log;
        EXPECT_EQ(upload.appInfo.processName, "crix_crash_child");
        EXPECT_EQ(upload.appInfo.processUUID.size(), 32u);
    }
}

TEST_F(CrashCapture, EqualCrashesShareAHashAcrossRuns) {
    const std::regex hash("hash ([0-9A-F]{32})");
    std::smatch first, second;
    const Outcome a = run("segv");
    const Outcome b = run("segv");
    ASSERT_TRUE(std::regex_search(a.output, first, hash)) << a.output;
    ASSERT_TRUE(std::regex_search(b.output, second, hash)) << b.output;
    EXPECT_EQ(first[1], second[1]);
}

TEST_F(CrashCapture, WithTheServerDownTheRecordWaitsForTheNextStart) {
    const Outcome crash = run("segv", {}, false);
    EXPECT_EQ(crash.status, 128 + SIGSEGV);
    EXPECT_NE(crash.output.find("callback SIGSEGV"), std::string::npos) << crash.output;
    EXPECT_TRUE(crash.uploads.empty());
    const Outcome next = run("none");
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("stored 0"), std::string::npos) << next.output;
    ASSERT_EQ(next.uploads.size(), 1u);
    EXPECT_EQ(next.uploads.front().exceptionType, "SIGSEGV");
    EXPECT_NE(next.crashLog.find("crixChildNullWrite"), std::string::npos);
}

TEST_F(CrashCapture, AFaultOnTheCaptureWorkerIsCapturedThereAndTheProcessEnds) {
    // The application's crash callback runs on the capture's worker; here it faults. The first
    // record is on disk by then; the worker captures its own fault as a second entry, and the
    // process ends by the signal. The next start sends both.
    const Outcome crash = run("callbackfault", {"QUENDLE_CRIX_CRASH_WAIT=5"});
    EXPECT_EQ(crash.status, 128 + SIGSEGV) << crash.output;
    EXPECT_LT(crash.seconds, kEndedWithinItsBound);
    EXPECT_NE(crash.output.find("callback faults"), std::string::npos) << crash.output;
    const Outcome next = run("none");
    EXPECT_EQ(next.status, 0) << next.output;
    std::vector<std::string> types;
    for (const auto& upload : next.uploads) types.push_back(upload.exceptionType);
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"SIGSEGV", "SIGSEGV(SIGSEGV)"})) << next.output;
    for (const auto& upload : next.uploads) {
        if (upload.exceptionType != "SIGSEGV(SIGSEGV)") continue;
        std::string log;
        for (const auto& attachment : upload.attachmentList)
            if (attachment.fileName == "crash.log") log.assign(attachment.data.begin(), attachment.data.end());
        // The second capture carries what the first one gathered, and names the worker as crashed.
        EXPECT_NE(log.find("Last Exception :\nException Type: SIGSEGV\n"), std::string::npos) << log;
        const auto threads = threadsOf(log);
        const LogThread* crashed = crashedThread(threads);
        ASSERT_NE(crashed, nullptr) << log;
        EXPECT_EQ(crashed->name, "CrixCrashWorker");
        EXPECT_NE(crashed->frames.find("onCrash"), std::string::npos) << crashed->frames;
    }
}

TEST_F(CrashCapture, CaptureSwitchedOffAndOnFromOtherThreadsStillCatchesTheNextFaultOnce) {
    // The module disabled and enabled again, the facade uninstalled and installed again, or the
    // handlers reset after another component replaced them: each from a thread that did not
    // install. The next fault is captured and sent once (the uploader is not listening twice).
    const char* modes[] = {"reenable", "reinstall", "reset"};
    std::vector<std::unique_ptr<platform::TemporaryAppContainer>> containers;
    std::vector<Launch> launches;
    for (const char* mode : modes) {
        containers.push_back(std::make_unique<platform::TemporaryAppContainer>());
        launches.push_back(launch(mode, containers.back()->root()));
    }
    for (size_t i = 0; i < std::size(modes); ++i) {
        SCOPED_TRACE(modes[i]);
        const Outcome outcome = finish(launches[i]);
        EXPECT_NE(outcome.output.find("handler installed"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.status, 128 + SIGSEGV) << outcome.output;
        EXPECT_NE(outcome.output.find("callback SIGSEGV"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("foreign handler ran"), std::string::npos) << outcome.output;
        ASSERT_EQ(outcome.uploads.size(), 1u) << outcome.output;
        EXPECT_NE(outcome.uploads.front().callStack.find("crixChildNullWrite"), std::string::npos);
    }
}

TEST_F(CrashCapture, TheMainThreadReportsItsOwnOverflowWhenInstalledFromAQueue) {
    const Outcome crash = run("mainoverflow");
    EXPECT_EQ(crash.status, 128 + SIGSEGV) << crash.output;
    EXPECT_NE(crash.output.find("callback SIGSEGV"), std::string::npos) << crash.output;
    // Sent at crash time when the worker can, else at the next start: once either way.
    const Outcome next = run("none");
    EXPECT_EQ(next.status, 0) << next.output;
    std::vector<crix::ExceptionUpload> uploads = crash.uploads;
    uploads.insert(uploads.end(), next.uploads.begin(), next.uploads.end());
    ASSERT_EQ(uploads.size(), 1u) << crash.output << next.output;
    EXPECT_EQ(uploads.front().exceptionType, "SIGSEGV");
    EXPECT_NE(uploads.front().callStack.find("crixChildRecurse"), std::string::npos) << uploads.front().callStack;
    std::string log;
    for (const auto& attachment : uploads.front().attachmentList)
        if (attachment.fileName == "crash.log") log.assign(attachment.data.begin(), attachment.data.end());
    const auto threads = threadsOf(log);
    const LogThread* crashed = crashedThread(threads);
    ASSERT_NE(crashed, nullptr) << log;
    EXPECT_EQ(crashed->index, 0);
    EXPECT_NE(crashed->frames.find("crixChildRecurse"), std::string::npos) << crashed->frames;
}

TEST_F(CrashCapture, AReplyWithoutAStrategyLeavesCaptureOn) {
    crixserver::Reply bare;  // success, and no strategy in it
    bare.cmd = 0;
    bare.strategy.reset();
    server.pushReply(bare);
    const Outcome outcome = run("synced");
    EXPECT_NE(outcome.output.find("handler installed"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.status, 128 + SIGSEGV) << outcome.output;
    EXPECT_NE(outcome.output.find("callback SIGSEGV"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.uploads.size(), 1u) << outcome.output;
}

TEST_F(CrashCapture, AForeignHandlerSetFirstRunsAfterOurs) {
    const Outcome outcome = run("foreign");
    EXPECT_EQ(outcome.status, 42) << outcome.output;
    const auto ours = outcome.output.find("callback SIGSEGV");
    const auto theirs = outcome.output.find("foreign handler ran");
    ASSERT_NE(ours, std::string::npos) << outcome.output;
    ASSERT_NE(theirs, std::string::npos) << outcome.output;
    EXPECT_LT(ours, theirs);
    EXPECT_EQ(outcome.uploads.size(), 1u);
}

TEST_F(CrashCapture, AFaultUnderALockTheCaptureNeedsEndsWithinTheBound) {
    // The fault happens inside the loader's lock, which unwinding the other threads needs: the
    // capture cannot finish, and the faulting thread's bounded wait ends the process.
    const Outcome outcome = run("loaderlock", {"QUENDLE_CRIX_CRASH_WAIT=1"});
    EXPECT_EQ(outcome.status, 128 + SIGSEGV) << outcome.output;
    EXPECT_LT(outcome.seconds, kEndedWithinItsBound);
    EXPECT_EQ(outcome.output.find("still alive"), std::string::npos);
}

TEST_F(CrashCapture, AThreadBlockingTheCaptureSignalGetsAnEmptyStack) {
    const Outcome outcome = run("blocked");
    EXPECT_EQ(outcome.status, 128 + SIGSEGV) << outcome.output;
    ASSERT_EQ(outcome.uploads.size(), 1u) << outcome.output;
    const auto threads = threadsOf(outcome.crashLog);
    bool found = false;
    for (const auto& t : threads)
        if (t.name == "crix-blocker") {
            found = true;
            EXPECT_TRUE(t.frames.empty()) << t.frames;
        }
    EXPECT_TRUE(found) << outcome.crashLog;
    EXPECT_LT(outcome.seconds, kEndedWithinItsBound);
}

TEST_F(CrashCapture, FiftyThreadsToARecordOnDiskQuickly) {
    const Outcome outcome = run("threads50");
    EXPECT_EQ(outcome.status, 128 + SIGSEGV) << outcome.output;
    std::smatch bare, plain, saved;
    ASSERT_TRUE(std::regex_search(outcome.output, bare, std::regex("bare dump (\\d+) us of (\\d+) threads")));
    ASSERT_TRUE(std::regex_search(outcome.output, plain, std::regex("plain dump (\\d+) us")));
    ASSERT_TRUE(std::regex_search(outcome.output, saved, std::regex("saved after (\\d+) ms")));
    EXPECT_GE(std::stoi(bare[2]), 50);
    const double bareMs = std::stod(bare[1]) / 1000.0, plainMs = std::stod(plain[1]) / 1000.0;
    const double savedMs = std::stod(saved[1]);
    std::printf("fifty threads: fault to record on disk %.0f ms; bare dump %.1f ms with symbols (%.1fx), %.1f ms "
                "without (%.1fx)\n",
                savedMs, bareMs, savedMs / std::max(bareMs, 0.001), plainMs, savedMs / std::max(plainMs, 0.001));
    // Far above the goal (250 ms): a loaded test machine must not fail it, a capture that hangs must.
    EXPECT_LT(savedMs, 3000.0);
    const auto threads = threadsOf(outcome.crashLog);
    EXPECT_GE(threads.size(), 50u);
    for (const auto& t : threads)
        if (t.name == "crix-many") { EXPECT_FALSE(t.frames.empty()); }
}

TEST_F(CrashCapture, TheCrashLogKeepsItsOrder) {
    const Outcome outcome = run("segv");
    ASSERT_EQ(outcome.uploads.size(), 1u) << outcome.output;
#if defined(__x86_64__)
    const char* registers = "Thread 0 crashed with X86-64 Thread State:\n<registers>\n";
    const char* codeType = "X86-64 (Native)";
#else
    const char* registers = "Thread 0 crashed with ARM 64 Thread State:\n<registers>\n";
    const char* codeType = "ARM-64 (Native)";
#endif
    const std::string expected = std::string(
        "Handler: Sig Handler\n\n"
        "Hardware Model: *\nProcess: crix_crash_child [*]\nPath: *\nIdentifier: *\nVersion: *\nCode Type: ") +
        codeType +
        "\nParent Process: * [*]\n\n"
        "Date/Time: *\nOS Version: *\nReport Version: 104\n\n"
        "SDK start time: *\nlast record time delta : * ms\nXov SDK Version: 2.1.7\nXov Registed Uin : *\n"
        "Xov DeviceId: *\n"
        "Xov APP KEY: QUENDLEAPPKEY0001\n\n"
        "Exception Type: SIGSEGV\nException Codes: SEGV_MAPERR at 000000000000000000\nCrashed Thread: 0\n\n"
        "Thread 0 Name: crix_crash_chil\nThread 0 Crashed: \n<frame>\n\n"
        "Thread *\n\n\n" +
        registers + " \nBinary Images:\n<image>\n\n";
    EXPECT_EQ(maskedLog(outcome.crashLog), expected) << outcome.crashLog;
}

}  // namespace
