// A program that installs the crash SDK through its facade and then fails on purpose, for the
// tests that watch a process die and read its crash record.
//   crix_crash_child MODE CONTAINER SERVER
// MODE: segv abort exception stdexception fpe thread overflow pipe unity foreign loaderlock blocked
//       threads50 callbackfault (the crash callback faults on the capture's worker) none
//       reenable reinstall reset (capture switched off and on again from other threads, then a
//       fault) mainoverflow (installed from a global queue as the application does, then the main
//       thread's stack overflows) synced (waits for the strategy query's reply, then faults)
// It prints "ready" once installed, "callback <type>" from the crash callback (with the time from
// the fault to the record on disk in "saved after <ms> ms") and, in mode none, "stored <n>" once
// the pending records were handled.
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/diagnostics/ThreadDump.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCaughtError.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixHandlers.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixNetRequest.h"
#include "sdk/crix/CrixSignals.h"

namespace {

std::atomic<int64_t> gFaultNanos{0};

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

bool gCallbackFaults = false;
void crixChildNullWrite();

int onCrash() {
    if (gCallbackFaults) {
        say("callback faults");
        crixChildNullWrite();
    }
    const int64_t fault = gFaultNanos.load();
    if (fault) say("saved after " + std::to_string((nowNanos() - fault) / 1000000) + " ms");
    say("device " + crixsdk::CrixModelBase::getDefualtAnaModel()->openudid());
    say("callback " + crixsdk::CrashReporter::sharedInstance()->getCrashType());
    if (auto exp = crixsdk::CrixCrashHandler::sharedInstance()->getCurrExpObj()) say("hash " + exp->hash);
    return 0;
}

// Read through a volatile pointer, so that the compiler cannot see the null store and drop it.
int* volatile gNowhere = nullptr;

__attribute__((noinline, no_sanitize("undefined"))) void crixChildNullWrite() {
    gFaultNanos = nowNanos();
    *gNowhere = 42;
}

// Real faults even in a sanitizer build, whose checks would otherwise report them first.
__attribute__((noinline, no_sanitize("undefined"))) int crixChildDivide(int divisor) {
    volatile int by = divisor;
    return 100 / by;
}

std::atomic<int> gDepthLimit{1 << 30};

__attribute__((noinline)) int crixChildRecurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth > gDepthLimit.load()) return 0;
    return crixChildRecurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void crixChildThrow() { throw platform::Exception("QuendleTestException", "the reason"); }

int faultUnderLoaderLock(dl_phdr_info*, size_t, void*) {
    crixChildNullWrite();
    return 1;
}

void foreignHandler(int) {
    say("foreign handler ran");
    ::_exit(42);
}

void parkForever() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    ::setenv("QUENDLE_CONTAINER", argv[2], 1);
    ::setenv("QUENDLE_CRIX_SERVER", argv[3], 1);
    if (mode == "foreign") {
        struct sigaction action {};
        action.sa_handler = foreignHandler;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGSEGV, &action, nullptr);
    }
    platform::testing::TestEnvironment::Options options;
    options.virtualClock = false;
    platform::testing::TestEnvironment env(options);
    using namespace crixsdk;
    auto reporter = CrashReporter::sharedInstance();
    reporter->enableLog(std::getenv("CRIX_CHILD_LOG") != nullptr);
    reporter->setEnableSymbolicateInProcess(true);
    crixExceptionCallback = onCrash;
    if (mode == "mainoverflow")
        platform::DispatchQueue::global()->async([reporter] { reporter->installWithAppkey(std::string("QUENDLEAPPKEY0001")); });
    else
        reporter->installWithAppkey(std::string("QUENDLEAPPKEY0001"));
    // Quiet: no upload of what is stored asked for and not yet begun, none out, no request running.
    const auto quiet = [] {
        const auto uploads = CrixCrashUploadHandler::sharedInstance();
        return !uploads->hasUploadQueued() && !uploads->isUploading() &&
               CrixNetRequestQueue::defaultQueue()->runningCount() == 0;
    };
    // The module's start-up work (on a global queue) has run, and the upload of what is stored that
    // the install asked for has ended.
    env.runUntil([] { return CrixCrashModule::sharedInstance()->isStarted(); }, 10);
    env.runUntil(quiet, 10);
    if (mode == "synced") env.runUntil([] { return CrixCrashModule::sharedInstance()->hasSyncServer(); }, 10);
    if (mode == "none") {
        say("stored " + std::to_string(CrixFilePersistHandler::sharedInstance()->crashMetas().size()));
        return 0;
    }

    std::vector<std::thread> threads;
    const auto park = [&threads](int count, const char* name) {
        std::atomic<int> up{0};
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&up, name] {
                ::pthread_setname_np(::pthread_self(), name);
                ++up;
                parkForever();
            });
        while (up.load() < count) std::this_thread::yield();
    };
    park(2, "crix-parked");
    say("ready");

    // Each on a thread of its own, none of them the one that installed.
    const auto elsewhere = [](auto work) { std::thread(work).join(); };
    if (mode == "reenable") {
        elsewhere([] { CrixCrashModule::sharedInstance()->disableModule(); });
        elsewhere([] { CrixCrashModule::sharedInstance()->enableModule(); });
    } else if (mode == "reinstall") {
        elsewhere([reporter] { reporter->uninstall(); });
        elsewhere([reporter] { reporter->installWithAppkey(std::string("QUENDLEAPPKEY0001")); });
    } else if (mode == "reset") {
        struct sigaction action {};
        action.sa_handler = foreignHandler;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGSEGV, &action, nullptr);
        elsewhere([] { CrixSigHandler::sharedInstance()->reset(); });
    }
    if (mode == "reenable" || mode == "reinstall" || mode == "reset" || mode == "synced")
        say(std::string("handler ") + (CrixSigHandler::sharedInstance()->checkHandler() ? "installed" : "missing"));

    if (mode == "segv" || mode == "foreign" || mode == "callbackfault" || mode == "reenable" || mode == "reinstall" ||
        mode == "reset" || mode == "synced") {
        gCallbackFaults = mode == "callbackfault";
        crixChildNullWrite();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "exception") {
        crixChildThrow();
    } else if (mode == "stdexception") {
        throw std::runtime_error("a standard reason");
    } else if (mode == "fpe") {
        say(std::to_string(crixChildDivide(0)));
    } else if (mode == "thread") {
        std::thread helper([] {
            ::pthread_setname_np(::pthread_self(), "crix-helper");
            crixChildNullWrite();
        });
        helper.join();
    } else if (mode == "mainoverflow") {
        say(std::to_string(crixChildRecurse(0)));
    } else if (mode == "overflow") {
        auto worker = platform::Thread::create([] { say(std::to_string(crixChildRecurse(0))); });
        worker->setName("crix-overflow");
        worker->start();
        parkForever();
    } else if (mode == "pipe") {
        int ends[2];
        if (::pipe(ends) != 0) return 3;
        ::close(ends[0]);
        [[maybe_unused]] ssize_t n = ::write(ends[1], "x", 1);
    } else if (mode == "unity") {
        crixsdk::Unity::sharedInstance()->setCrashAutoThrow(true);
        reporter->reportUnityExceptionWithName(std::string("UnityEngineException"), "engine reason",
                                               "Player.Update () (at Assets/Player.cs:42)");
    } else if (mode == "loaderlock") {
        dl_iterate_phdr(faultUnderLoaderLock, nullptr);
    } else if (mode == "blocked") {
        std::atomic<bool> up{false};
        threads.emplace_back([&up] {
            ::pthread_setname_np(::pthread_self(), "crix-blocker");
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, platform::diagnostics::threadDumpSignal());
            ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
            up = true;
            parkForever();
        });
        while (!up) std::this_thread::yield();
        crixChildNullWrite();
    } else if (mode == "threads50") {
        park(48, "crix-many");
        // The bare dumps as references for the capture's own time, measured after one that opened
        // every image's symbols: with symbols (as the record has them) and without.
        platform::diagnostics::captureAllThreads();
        int64_t start = nowNanos();
        const auto dump = platform::diagnostics::captureAllThreads();
        say("bare dump " + std::to_string((nowNanos() - start) / 1000) + " us of " +
            std::to_string(dump.threads.size()) + " threads");
        platform::diagnostics::ThreadDumpOptions plain;
        plain.symbolise = false;
        start = nowNanos();
        platform::diagnostics::captureAllThreads(plain);
        say("plain dump " + std::to_string((nowNanos() - start) / 1000) + " us");
        crixChildNullWrite();
    } else {
        return 4;
    }
    say("still alive");
    return 5;
}
