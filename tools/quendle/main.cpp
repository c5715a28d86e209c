// quendle: the application as a phone runs it, headless. `main` reads the options, prepares the
// phone (container, screen, Wi-Fi name, settings) and hands AppDelegate to the toolkit's
// application main: the tutorial on the first launch, the splash screen afterwards, then the
// connection road: the connecting screen searches on loopback and lists the boxes it finds; the
// phone links by itself to the box it used last (or whose access point it is on), else to the box
// the user taps, and the pads follow. A script of user actions with expectations may drive it;
// --print-tree and --screenshot show each screen change.
//
// SIGINT and SIGTERM go to the application's background and termination (the link is cleared, the
// box gets the disconnect datagram, awaited a bounded time); both logs are written out on every way out.
// Exit status: 0 normally, 1 when a script expectation failed, 2 on bad usage.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate/AppDelegate.h"
#include "app/AppDelegate/BundleSettings.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LogFlush.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/LinkScope.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/core/LogText.h"
#include "platform/device/WiFi.h"
#include "platform/media/AudioSession.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "sdk/common/KeySettings.h"
#include "tools/quendle/ConnectStatus.h"
#include "tools/quendle/CrashTest.h"
#include "tools/quendle/Script.h"

namespace {

constexpr const char* kDefaultDiscoveryAddress = "127.255.255.255";

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: quendle [options]\n"
        "  --data-dir DIR               the application's container (Documents, Library, ...)\n"
        "  --ssid NAME                  the phone's Wi-Fi name (default: QUENDLE_WIFI_SSID, else HomeNetwork)\n"
        "  --ssid-file FILE             the Wi-Fi name read from FILE every second (empty or missing: no Wi-Fi)\n"
        "  --discovery-address ADDR     where discovery broadcasts go (default %s)\n"
        "  --allow-network              allow a discovery address outside 127.0.0.0/8\n"
        "  --screen WxH                 the phone's screen in points as held upright (default 375x667; 667x375 names the same phone)\n"
        "  --scale N                    the screen's scale, 2 or 3 (default 2)\n"
        "  --first-launch               store that this is the first launch (the tutorial shows); deletes nothing\n"
        "  --script FILE                play a script of user actions with expectations (see the README)\n"
        "  --print-tree                 print the window stack and the view tree after every screen change\n"
        "  --screenshot DIR             a numbered PNG per screen change and per screenshot step\n"
        "  --run-for SECONDS            stop after this long\n"
        "  --crash-test MODE            once the crash SDK is up, fail: segv abort exception fpe thread overflow\n"
        "  --stall-test SECONDS         once the crash SDK is up, hold the main run loop this long\n"
        "Ports come from the environment; see the README. Exit status: 0, 1 for a failed expectation,\n"
        "2 for bad usage.\n",
        kDefaultDiscoveryAddress);
}

struct Options {
    std::string dataDir;
    std::optional<std::string> ssid;
    std::string ssidFile;
    std::string discoveryAddress;
    bool allowNetwork = false;
    double width = 375, height = 667, scale = 2;
    bool screenGiven = false;
    bool firstLaunch = false;
    std::string scriptPath;
    bool printTree = false;
    std::string screenshotDir;
    double runFor = -1;
    std::string crashTest;
    double stallTest = -1;
};

int badUsage(const std::string& message) {
    std::fprintf(stderr, "quendle: %s\n", message.c_str());
    usage(stderr);
    return 2;
}

bool parseNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && *value >= 0;
}

bool isDottedAddress(const std::string& text) {
    unsigned a, b, c, d;
    char tail;
    return std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 &&
           c < 256 && d < 256;
}

// Returns -1 when the options are good, else the exit status.
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--allow-network") {
            o.allowNetwork = true;
        } else if (arg == "--first-launch") {
            o.firstLaunch = true;
        } else if (arg == "--print-tree") {
            o.printTree = true;
        } else if (arg == "--data-dir" || arg == "--ssid" || arg == "--ssid-file" || arg == "--discovery-address" ||
                   arg == "--screen" || arg == "--scale" || arg == "--script" || arg == "--screenshot" ||
                   arg == "--run-for" || arg == "--crash-test" || arg == "--stall-test") {
            if (!(v = value(arg.c_str()))) return badUsage(arg + " needs a value");
            if (arg == "--data-dir") o.dataDir = v;
            if (arg == "--ssid") o.ssid = v;
            if (arg == "--ssid-file") o.ssidFile = v;
            if (arg == "--discovery-address") o.discoveryAddress = v;
            if (arg == "--script") o.scriptPath = v;
            if (arg == "--screenshot") o.screenshotDir = v;
            if (arg == "--crash-test" && !quendle::tool::isCrashTestMode(o.crashTest = v))
                return badUsage(std::string("--crash-test takes segv, abort, exception, fpe, thread or overflow"));
            if (arg == "--stall-test" && !parseNumber(v, &o.stallTest))
                return badUsage(std::string("--stall-test needs a number of seconds, got \"") + v + "\"");
            if (arg == "--run-for" && !parseNumber(v, &o.runFor))
                return badUsage(std::string("--run-for needs a number of seconds, got \"") + v + "\"");
            if (arg == "--scale" && (!parseNumber(v, &o.scale) || (o.scale != 2 && o.scale != 3)))
                return badUsage(std::string("--scale takes 2 or 3, got \"") + v + "\"");
            if (arg == "--screen") {
                unsigned w = 0, h = 0;
                char tail;
                if (std::sscanf(v, "%ux%u%c", &w, &h, &tail) != 2)
                    return badUsage(std::string("--screen takes WxH, got \"") + v + "\"");
                o.width = w;
                o.height = h;
            }
            if (arg == "--screen" || arg == "--scale") o.screenGiven = true;
        } else {
            return badUsage("unknown argument \"" + arg + "\"");
        }
    }
    if (o.ssid && !o.ssidFile.empty()) return badUsage("--ssid and --ssid-file exclude each other");
    if (!o.discoveryAddress.empty() && !isDottedAddress(o.discoveryAddress))
        return badUsage("--discovery-address takes a dotted IPv4 address, got \"" + o.discoveryAddress + "\"");
    return -1;
}

// A status line: names in it come from outside (a box's, a Wi-Fi network's), so it is escaped as
// log lines are: no name can start a line of its own or drive the terminal.
void say(const std::string& line) {
    std::printf("quendle: %s\n", platform::escapedForLog(line).c_str());
    std::fflush(stdout);
}

// The codecs' diagnostics: link lines to the logging framework, control lines to the application
// log sink. Each takes its own copies of the texts: the lines are formatted later, on the loggers'
// threads, after the codec's buffers are gone.
void routeWireLog() {
    quendle::wire::setWireLogHandler([](quendle::wire::WireLogArea area, quendle::wire::WireLogLevel level,
                                        std::string_view function, long line, std::string_view message) {
        const std::string functionText(function);
        const std::string messageText(message);
        if (area == quendle::wire::WireLogArea::control) {
            quendle::LoggingClient::sharedClient()->print(messageText, functionText.c_str(), line);
            return;
        }
        const unsigned flag = level == quendle::wire::WireLogLevel::error     ? quendle::LogFlagError
                              : level == quendle::wire::WireLogLevel::warning ? quendle::LogFlagWarning
                                                                              : quendle::LogFlagInfo;
        if (quendle::logging::hasLoggers())
            quendle::logging::dispatch(flag != quendle::LogFlagError, flag, "LinkBaseMessage.cpp", functionText,
                                       static_cast<unsigned long>(line), messageText);
    });
}

std::shared_ptr<platform::StaticWiFiProvider>& wifi() {
    static auto* provider = new std::shared_ptr<platform::StaticWiFiProvider>();
    return *provider;
}

// The file's first line, or none when it is missing or empty.
std::optional<std::string> readSSIDFile(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}

// Every way out: the application goes to the background as a user leaving it would (the SDKs keep
// what they save on the way), then terminates (the link is cleared and the disconnect datagram
// awaited a bounded time), both logs are written out, and the process ends without tearing down
// statics under the queues, timers and loggers that run for its whole life. Main thread.
[[noreturn]] void finish(int status, const std::string& reason) {
    auto link = quendle::LinkManager::shared();
    const bool linked = link->heartbeatState() == quendle::HeartbeatStateLinked;
    platform::ui::Application::shared()->enterBackground();
    platform::ui::Application::shared()->terminate();
    link->taskQueue()->sync([] {});  // the clearing queued by termination has run
    for (int i = 0; linked && link->heartbeatUDPSocket() && i < 50; ++i) platform::Thread::sleepFor(0.01);
    if (!reason.empty()) say(reason);
    quendle::flushAllLogs();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// SIGINT and SIGTERM are blocked in every thread and taken by one thread with sigwait, which then
// asks the main thread to finish: nothing runs inside a signal handler.
void watchTerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any other thread starts: they inherit it
    std::thread([set] {
        pthread_setname_np(pthread_self(), "signals");
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        platform::DispatchQueue::main()->async(
            [sig] { finish(0, std::string("stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM")); });
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit (ulimit -f) a write past it fails with EFBIG, and the code that made
    // it reports the failure; left at its default, the signal would end the program at its first
    // log line.
    std::signal(SIGXFSZ, SIG_IGN);
    // Whoever reads this program's lines (a person, a test, a pipe) gets each one when it is
    // written, in order with the lines on the standard error stream, whatever print made it.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (const int status = parseOptions(argc, argv, o); status >= 0) return status;

    // A setting given but unusable is an error, never quietly replaced by its default.
    auto problems = quendle::AppSettings::problems();
    for (auto& problem : sdkcommon::keySettingProblems()) problems.push_back(std::move(problem));
    if (!problems.empty()) {
        for (const auto& problem : problems) std::fprintf(stderr, "quendle: bad setting: %s\n", problem.c_str());
        return 2;
    }
    // The screen first: the script's points are read against it.
    if (o.screenGiven && !platform::ui::Screen::mainScreen()->configure({o.width, o.height}, o.scale))
        return badUsage("the screen must be 320x480 to 414x736 points at scale 2 or 3");
    std::vector<quendle::tool::ScriptStep> steps;
    if (!o.scriptPath.empty()) {
        std::ifstream in(o.scriptPath, std::ios::binary);
        if (!in) return badUsage("cannot read the script \"" + o.scriptPath + "\"");
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!quendle::tool::parseScript(text.str(), steps, &error))
            return badUsage("script " + o.scriptPath + ": " + error);
    }
    if (!o.dataDir.empty()) {
        platform::AppContainer container(o.dataDir);
        if (!container.createDirectories()) return badUsage("cannot make the data directory \"" + o.dataDir + "\"");
        platform::AppContainer::setCurrent(container);
    }
    if (!o.screenshotDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(o.screenshotDir, error);
        if (error) return badUsage("cannot make the screenshot folder \"" + o.screenshotDir + "\"");
    }

    // The discovery address: the option, else the environment or bundle setting, else loopback.
    if (!o.discoveryAddress.empty()) {
        quendle::AppSettings::setOverride(quendle::AppSettings::Key::DiscoveryBroadcastAddress, o.discoveryAddress);
    } else if (!std::getenv(quendle::AppSettings::descriptor(quendle::AppSettings::Key::DiscoveryBroadcastAddress)
                                .environmentVariable)) {
        quendle::AppSettings::setOverride(quendle::AppSettings::Key::DiscoveryBroadcastAddress,
                                          std::string(kDefaultDiscoveryAddress));
    }
    // Without --allow-network the link's sockets stay on 127.0.0.1 and replies from beyond
    // loopback are ignored; the connection screen does not search beyond it.
    quendle::LinkScope::setLoopbackOnly(!o.allowNetwork);

    if (o.ssid || !o.ssidFile.empty()) {
        wifi() = std::make_shared<platform::StaticWiFiProvider>(
            "en0", o.ssid ? o.ssid : readSSIDFile(o.ssidFile));
        platform::WiFi::setProvider(wifi());
    }

    watchTerminationSignals();
    platform::Thread::adoptMainRole();
    platform::Thread::current()->setName("main");
    std::printf("quendle: started (pid %d)\n", static_cast<int>(getpid()));
    std::fflush(stdout);

    if (o.firstLaunch) {
        auto data = quendle::ApplicationData::sharedData();
        data->setFirstLaunching(true);
        data->write();
    }
    routeWireLog();
    quendle::tool::startConnectStatus(say);

    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(quendle::SSIDStateDidChangeNotification, nullptr, nullptr, [](const platform::Notification& n) {
        const auto state = n.userInfoValue(quendle::SSIDStateKey).asInt64().value_or(-1);
        auto hub = std::dynamic_pointer_cast<quendle::ApplicationManager>(n.object());
        const auto name = hub ? hub->currentSSID() : std::nullopt;
        say("Wi-Fi state " + std::to_string(state) + (name && !name->empty() ? " (" + *name + ")" : ""));
    });

    // The file's name is taken when the file changes, so a script's `ssid` step holds until then:
    // the later of the two wins, and each is logged.
    std::shared_ptr<platform::DispatchTimer> ssidPoll;
    if (!o.ssidFile.empty()) {
        auto lastRead = std::make_shared<std::optional<std::string>>(readSSIDFile(o.ssidFile));
        ssidPoll = platform::DispatchTimer::start(platform::DispatchQueue::global(), 1.0, 1.0,
                                                  [path = o.ssidFile, lastRead] {
                                                      auto name = readSSIDFile(path);
                                                      if (name == *lastRead) return;
                                                      *lastRead = name;
                                                      say("Wi-Fi name from " + path + ": " + name.value_or("none"));
                                                      wifi()->setSSID(std::move(name));
                                                  });
    }

    if (o.runFor >= 0) {
        const double seconds = o.runFor;
        platform::DispatchQueue::main()->after(seconds, [seconds] {
            char text[64];
            std::snprintf(text, sizeof text, "stopped after %g s", seconds);
            finish(0, text);
        });
    }

    if (!o.crashTest.empty()) quendle::tool::scheduleCrashTest(o.crashTest);
    if (o.stallTest >= 0) quendle::tool::scheduleStallTest(o.stallTest);

    platform::DispatchQueue::main()->async([o, steps] {
        quendle::tool::startScreenReports(o.printTree, o.screenshotDir);
        if (steps.empty()) return;
        quendle::tool::ScriptHost host;
        host.setSSID = [](std::optional<std::string> ssid) {
            say("Wi-Fi name from the script: " + ssid.value_or("none"));
            if (!wifi()) {
                wifi() = std::make_shared<platform::StaticWiFiProvider>("en0", ssid);
                platform::WiFi::setProvider(wifi());
            } else {
                wifi()->setSSID(std::move(ssid));
            }
        };
        host.pressVolume = [](int direction) {
            platform::DispatchQueue::main()->sync([direction] {
                platform::media::AudioSession::sharedInstance()->pressVolumeKey(direction > 0 ? platform::media::VolumeKey::Up
                                                                                       : platform::media::VolumeKey::Down);
            });
            return true;
        };
        host.finish = [](int status) {
            platform::DispatchQueue::main()->async([status] {
                finish(status, status == 0   ? "stopped by the script"
                               : status == 2 ? "stopped: a script step cannot be played"
                                             : "stopped: an expectation failed");
            });
        };
        quendle::tool::runScript(steps, host);
    });

    // The application on the simulated phone: its links to other applications switch to them, and
    // with QUENDLE_APPLICATIONS set it is published there, so the simulated messengers can answer.
    {
        std::string bundleId = platform::Bundle::mainBundle()->bundleIdentifier();
        if (bundleId.empty()) bundleId = "com.quendle.companion";
        const std::vector<std::string> schemes = {quendle::bundle::chirraAppId(), "kavrin" + quendle::bundle::lumoAppId()};
        const char* published = std::getenv("QUENDLE_APPLICATIONS");
        const bool publish = published && *published;
        if (!platform::apps::attachApplication(platform::ui::Application::shared(), {bundleId, schemes}, publish))
            std::fprintf(stderr, "quendle: other applications cannot reach this one (nothing published in %s)\n",
                         platform::apps::ApplicationDirectory::storageDirectory().c_str());
    }
    return platform::ui::Application::main(argc, argv, std::make_shared<quendle::AppDelegate>());
}
