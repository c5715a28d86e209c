// quendle: the application executable. It takes the main role, runs the main run loop and ends
// cleanly on SIGINT or SIGTERM, or after --run-for SECONDS.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out, "usage: quendle [--run-for SECONDS]\n");
}

// SIGINT and SIGTERM are blocked in every thread and taken by one thread with sigwait, which then
// asks the main run loop to stop: nothing runs inside a signal handler.
void watchTerminationSignals(std::atomic<int>& received) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any other thread starts: they inherit it
    std::thread([set, &received] {
        pthread_setname_np(pthread_self(), "signals");
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        received = sig;
        platform::DispatchQueue::main()->async([] { platform::RunLoop::main()->stop(); });
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    double runFor = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--run-for" && i + 1 < argc) {
            char* end = nullptr;
            runFor = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(runFor >= 0)) {
                std::fprintf(stderr, "quendle: --run-for needs a number of seconds, got \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "quendle: unknown argument \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    static std::atomic<int> signalReceived{0};
    watchTerminationSignals(signalReceived);
    platform::Thread::adoptMainRole();
    platform::Thread::current()->setName("main");

    if (runFor >= 0)
        platform::DispatchQueue::main()->after(runFor, [] { platform::RunLoop::main()->stop(); });

    std::printf("quendle: started (pid %d)\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    platform::RunLoop::main()->run();

    if (const int sig = signalReceived.load()) {
        std::printf("quendle: stopped by %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    } else {
        std::printf("quendle: stopped after %g s\n", runFor);
    }
    std::fflush(stdout);
    return 0;
}
