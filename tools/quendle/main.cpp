// quendle: the application executable. It takes the main role, starts the application's services
// (logging, the hub), looks for a box on the local network, links to the first one that answers,
// and runs the main run loop until SIGINT or SIGTERM, or for --run-for SECONDS.
//
// Discovery broadcasts to the address and port of the settings (README, "Settings"). Unless
// --allow-network is given, the executable talks to loopback only: with a discovery address
// outside 127.0.0.0/8 it does not search at all.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/LinkScope.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"

namespace {

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: quendle [--run-for SECONDS] [--allow-network]\n"
        "  --run-for SECONDS  stop after this long\n"
        "  --allow-network    search for boxes also when the discovery address is not a loopback one\n"
        "Settings (ports, the discovery address) come from the environment; see the README.\n");
}

void say(const std::string& line) {
    std::printf("quendle: %s\n", line.c_str());
    std::fflush(stdout);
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

// The codecs' diagnostics: link lines to the logging framework, control lines to the application
// log sink.
void routeWireLog() {
    quendle::wire::setWireLogHandler([](quendle::wire::WireLogArea area, quendle::wire::WireLogLevel level,
                                        std::string_view function, long line, std::string_view message) {
        if (area == quendle::wire::WireLogArea::control) {
            // The sink builds its line before print returns: the name only has to last the call.
            quendle::LoggingClient::sharedClient()->print(message, std::string(function).c_str(), line);
            return;
        }
        const unsigned flag = level == quendle::wire::WireLogLevel::error     ? quendle::LogFlagError
                              : level == quendle::wire::WireLogLevel::warning ? quendle::LogFlagWarning
                                                                              : quendle::LogFlagInfo;
        if (quendle::logging::hasLoggers())
            quendle::logging::dispatch(flag != quendle::LogFlagError, flag, "LinkBaseMessage.cpp", function,
                                       static_cast<unsigned long>(line), std::string(message));
    });
}

// Finds a box, links to the first one that answers, and searches again when the link fails.
class BoxLink : public quendle::QuendleDiscovererDelegate, public std::enable_shared_from_this<BoxLink> {
public:
    void start() {
        auto self = shared_from_this();
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens_.push_back(
            center.addObserver(quendle::HeartbeatStateDidChangeNotification, nullptr, nullptr,
                               [self](const platform::Notification& n) { self->stateDidChange(n); }));
        tokens_.push_back(
            center.addObserver(quendle::HeartbeatExceptionNotificaton, nullptr, nullptr,
                               [self](const platform::Notification& n) { self->linkFailed(n); }));
        search();
    }

    void stop() {
        for (auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
        tokens_.clear();
        if (discoverer_) discoverer_->stop();
    }

    void quendleDiscoverer(quendle::QuendleDiscoverer& discoverer,
                           const std::shared_ptr<quendle::Quendle>& found) override {
        say("found box " + found->description());
        if (linking_) return;
        linking_ = true;
        discoverer.stop();
        quendle::LinkManager::shared()->linkToQuendle(found);
    }

private:
    void search() {
        linking_ = false;
        say("searching for boxes on " +
            quendle::AppSettings::string(quendle::AppSettings::Key::DiscoveryBroadcastAddress) + ":" +
            std::to_string(quendle::AppSettings::port(quendle::AppSettings::Key::DiscoveryPort)));
        // A fresh discoverer each time: the previous one would not announce a box it listed before.
        if (discoverer_) discoverer_->stop();
        discoverer_ = std::make_shared<quendle::QuendleDiscoverer>();
        discoverer_->setDelegate(shared_from_this());
        discoverer_->start();
    }

    void stateDidChange(const platform::Notification& notification) {
        const auto state = notification.userInfoValue(quendle::HeartbeatStateKey).asInt64().value_or(-1);
        const auto box = quendle::Quendle::currentQuendle();
        if (state == quendle::HeartbeatStateLinked && box) {
            say("linked to " + box->host().value_or("?") + " (heartbeat state 3)");
        } else {
            say("heartbeat state " + std::to_string(state));
        }
    }

    // Arrives on the link's task queue; the new search starts on the main thread a second later.
    void linkFailed(const platform::Notification& notification) {
        const auto error = quendle::ErrorHolder::unwrap(notification.userInfoValue(quendle::ErrorInfoKey));
        say("link failed: " + (error ? error->localizedDescription() : std::string("unknown error")));
        std::weak_ptr<BoxLink> weak = shared_from_this();
        platform::DispatchQueue::main()->after(1.0, [weak] {
            if (auto self = weak.lock()) self->search();
        });
    }

    std::shared_ptr<quendle::QuendleDiscoverer> discoverer_;
    std::vector<std::shared_ptr<platform::NotificationObserver>> tokens_;
    bool linking_ = false;
};

// Says goodbye to a linked box before the process ends (bounded: a lost datagram must not hold
// the exit up).
void unlink() {
    auto link = quendle::LinkManager::shared();
    const bool linked = link->heartbeatState() == quendle::HeartbeatStateLinked;
    link->taskQueue()->sync([link] { link->clearup(); });
    for (int i = 0; linked && link->heartbeatUDPSocket() && i < 50; ++i) platform::Thread::sleepFor(0.01);
}

}  // namespace

int main(int argc, char** argv) {
    double runFor = -1;
    bool allowNetwork = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--run-for" && i + 1 < argc) {
            char* end = nullptr;
            runFor = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(runFor >= 0)) {
                std::fprintf(stderr, "quendle: --run-for needs a number of seconds, got \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (arg == "--allow-network") {
            allowNetwork = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "quendle: unknown argument \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // A setting given but unusable is an error, never quietly replaced by its default.
    if (const auto problems = quendle::AppSettings::problems(); !problems.empty()) {
        for (const auto& problem : problems)
            std::fprintf(stderr, "quendle: bad setting: %s\n", problem.c_str());
        return 2;
    }

    static std::atomic<int> signalReceived{0};
    watchTerminationSignals(signalReceived);
    platform::Thread::adoptMainRole();
    platform::Thread::current()->setName("main");

    if (runFor >= 0)
        platform::DispatchQueue::main()->after(runFor, [] { platform::RunLoop::main()->stop(); });

    std::printf("quendle: started (pid %d)\n", static_cast<int>(getpid()));
    std::fflush(stdout);

    quendle::LogManager::initTheLogSystem();
    routeWireLog();
    quendle::RemoteControlManager::installInApplicationManager();
    quendle::ApplicationManager::sharedManager();

    // Without --allow-network the link's sockets stay on 127.0.0.1 and replies from beyond
    // loopback are ignored.
    quendle::LinkScope::setLoopbackOnly(!allowNetwork);
    auto boxLink = std::make_shared<BoxLink>();
    const std::string discoveryAddress =
        quendle::AppSettings::string(quendle::AppSettings::Key::DiscoveryBroadcastAddress);
    if (allowNetwork || quendle::LinkScope::isLoopbackHost(discoveryAddress)) {
        boxLink->start();
    } else {
        say("not searching: the discovery address " + discoveryAddress +
            " is outside loopback (set QUENDLE_DISCOVERY_ADDRESS, or pass --allow-network)");
    }

    platform::RunLoop::main()->run();

    boxLink->stop();
    unlink();
    if (const int sig = signalReceived.load()) {
        std::printf("quendle: stopped by %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    } else {
        std::printf("quendle: stopped after %g s\n", runFor);
    }
    // Queues, timers and the loggers' threads run for the whole process: returning from main would
    // destroy static state under them. The logs are written out, and the process ends here.
    quendle::LogManager::share().flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
