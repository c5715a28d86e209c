// quendle-box: simulated Quendle boxes on loopback for the phone application to find, link to and
// drive. Logs what the boxes receive on standard output; runs until SIGINT or SIGTERM, or for
// --run-for seconds. Exit status 0 after a clean stop, 1 when a box cannot start or a file given
// cannot be read, 2 on bad usage.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "sim/box/PortHold.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/BoxActions.h"
#include "sim/boxcontrol/ControlServer.h"
#include "sim/box/RemoteDisplayListener.h"
#include "sim/stream/StreamSender.h"
#include "tools/common/ReadFile.h"
#include "sim/boxcontrol/BoxSettingsOptions.h"
#include "sim/boxcontrol/BoxWifiOptions.h"
#include "tools/quendle-box/BluetoothNetworkOptions.h"
#include "tools/quendle-box/BoxCommands.h"
#include "tools/quendle-box/RemoteDisplayOptions.h"
#include "tools/quendle-box/SettingReplyOptions.h"
#include "tools/quendle-box/VideoOptions.h"

namespace {

const char* const kUsage = R"(Usage: quendle-box [options]

Serves simulated Quendle boxes on loopback: discovery replies, the heartbeat link, the
remote-control sink and the control channel (settings, Wi-Fi module, log-in, text entry). Logs what they receive; stops on SIGINT/SIGTERM or after --run-for.

Where the box listens:
  --host ADDRESS           the box's address, inside 127.0.0.0/8 (default 127.0.0.1)
  --boxes N                serve N boxes on ADDRESS, ADDRESS+1, ... (default 1); they share the ports
  --discovery-port PORT    UDP discovery port (default 9955)
  --heartbeat-port PORT    UDP heartbeat port (default 0: a free port, announced in the discovery reply)
  --remote-port PORT       UDP remote-control port (default 19944)
  --control-port PORT      TCP control channel (default 9966; 0: a free port, printed at start-up)
  --no-discovery, --no-heartbeat, --no-remote, --no-control
                           leave that part out

What the box says about itself (discovery reply):
  --serial TEXT            serial number (default QD0000000001; several boxes get -1, -2 ... appended)
  --brand TEXT  --buildnum TEXT  --mode TEXT  --producer TEXT  --protocolnum TEXT  --version TEXT
  --uiver HHHH             four hexadecimal digits, major then minor (default 0201)
  --type N|none            box type; odd: several players (default 3)
  --ap-name TEXT           the box's own access point (default quendle_0001)
  --ap-password TEXT       its password (never logged; other users can see a command line, so
                           prefer one of the two below)
  --ap-password-file FILE  the password from the first line of FILE
                           (without either, QUENDLE_BOX_AP_PASSWORD when set; default 12345678)

Heartbeat replies:
  --app-id N               foreground application: sends "appInfor" with this id
  --app-name TEXT  --app-mode N  --app-type N
                           its package name, mode (>0 a game is playing) and type (1 multiplayer)
  --app-info every|changes every: the application in every reply (default); changes: the replies'
                           JSON (application, --player, --auth yes) only in the first reply to a
                           phone after its connect and after it changed
  --player N               the phone's player number ("host"), the same for every phone
  --seats N                phones already seated elsewhere: without --player each phone gets the
                           lowest free number in link order (0 the main phone; 8 and up: box full)
  --auth yes|no            the "auth" flag
  --mirror                 the mirror word says the mirrored screen is shown
  --silent                 receive heartbeat requests but answer none
  --reply-delay SECONDS    answer heartbeat requests this late

Stream (first box only):
  --stream FILE.zvc        after the phone's stream port answers, send this ZVC stream to it
  --stream-port PORT       the phone's stream port (default 10000)
  --stream-ack-port PORT   where the box reads the acknowledgements (default 10001)
  --stream-rate N          pictures per second of a stream with an index file (FILE.zvc.index)
  --remote-display-port P  the remote-display heartbeat port (default 19996); a connection's first
                           beat starts the --stream to the phone's address, 3 s without beats stop it
  --no-remote-display      no heartbeat port: the --stream goes as soon as the phone answers

Commands (first box's control channel):
  --commands FILE          run the line commands of FILE ("-": standard input): wait-link, wait-connect, wait-keys N,
                           wait-touches N, wait-stream, sleep S, text-entry JSON, text-update JSON, text-end, motion show|hide,
                           push ID, app ID NAME MODE TYPE|none, app none, mirror on|off, silent on|off,
                           seats N, auth yes|no, network none|wifi|ethernet, wait-unlink

Program:
  --run-for SECONDS        stop after this long
  --verbose                a log line for every datagram, also the frequent ones
  --help                   this text
)";

// What the command line settles: parse() fills it and main only reads it afterwards. The profile
// is a template that main copies and adjusts for each box, while the stream, video and
// remote-display parts serve the first box alone.
struct Options {
    sim::BoxProfile profile;
    int boxes = 1;
    sim::HeartbeatScript script;
    sim::AppInfoReporting appInfoReporting = sim::AppInfoReporting::Every;
    int64_t seated = 0;  // phones seated elsewhere
    // Unset means the command line names no application; the name, mode and type below are used
    // only together with it.
    std::optional<int64_t> appId;
    std::string appName;
    int64_t appMode = 0, appType = 0;
    bool silent = false;
    double replyDelay = 0;
    std::string streamFile;
    sim::Bytes stream;  // the stream file's content, read before any box starts
    int streamPort = 10000, streamAckPort = 10001;
    // Zero sets no time limit; main then runs until a signal comes.
    double runFor = 0;
    bool verbose = false;
    bool serveControl = true;
    std::string commandsFile;  // "-": standard input
    quendle_box::VideoOptions video;
    quendle_box::RemoteDisplayOptions remoteDisplay;
    sim::BoxSettingsOptions settings;
    quendle_box::BluetoothNetworkOptions bluetoothNetwork;
    quendle_box::SettingReplyOptions settingReplies;
    sim::BoxWifiOptions wifi;
};

// What the control server's record may hold of frame bytes.
constexpr size_t kControlRecordBytes = size_t{64} << 20;
// The environment variable that may hold the access-point password, off the command line.
constexpr const char* kApPasswordVariable = "QUENDLE_BOX_AP_PASSWORD";
// The most a password file may hold.
constexpr size_t kMaxPasswordFileBytes = 4096;

// Exits with status 2 and does not return. The callers count on that: integerArgument, for one,
// would otherwise go on to return the very value it has just refused.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "quendle-box: %s\n(quendle-box --help lists the options)\n", message.c_str());
    std::exit(2);
}

// Exits with status 1. readFileArgument relies on its not returning, since it dereferences the
// result of the read right afterwards.
[[noreturn]] void fileError(const std::string& option, const std::string& path, const std::string& why) {
    std::fprintf(stderr, "quendle-box: %s %s: %s\n", option.c_str(), path.c_str(), why.c_str());
    std::exit(1);
}

std::vector<uint8_t> readFileArgument(const std::string& option, const std::string& path, size_t maxBytes) {
    std::string why;
    auto bytes = tools::readInputFile(path, maxBytes, &why);
    if (!bytes) fileError(option, path, why);
    return std::move(*bytes);
}

// The password on the first line of the file (its line end left out).
std::string passwordFromFile(const std::string& path) {
    const auto bytes = readFileArgument("--ap-password-file", path, kMaxPasswordFileBytes);
    std::string text(bytes.begin(), bytes.end());
    // Without a newline, find gives npos and substr keeps the whole text. A file with CRLF line
    // ends leaves a '\r' at the end, which the next step drops so that it does not become part of
    // the password.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) fileError("--ap-password-file", path, "the first line is empty");
    return text;
}

bool isUiver(const std::string& text) {
    // isxdigit is undefined for negative values, which a plain char may hold for bytes above 127,
    // hence the cast.
    const auto hexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    return text.size() == 4 && std::all_of(text.begin(), text.end(), hexDigit);
}

int64_t integerArgument(const std::string& option, const std::string& text, int64_t min, int64_t max) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so it is cleared here.
    // --app-mode and --app-type accept the full 64-bit range, where a clamped overflow would pass
    // the range test and only errno gives it away.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
        usageError(option + " wants a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                   ", not \"" + text + "\"");
    }
    return value;
}

double secondsArgument(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". The negated comparison refuses nan, for which value < 0
    // would be false, and the upper bound refuses inf.
    if (text.empty() || *end != '\0' || !(value >= 0) || value > 1e7) {
        usageError(option + " wants a number of seconds, not \"" + text + "\"");
    }
    return value;
}

uint16_t portArgument(const std::string& option, const std::string& text) {
    // The range check makes the narrowing cast lossless. Zero passes; for the heartbeat and
    // control ports it asks for a free port.
    return static_cast<uint16_t>(integerArgument(option, text, 0, 65535));
}

// The address `offset` after `host` in its last byte (127.0.0.1 + 1 = 127.0.0.2).
std::optional<std::string> hostAfter(const std::string& host, int offset) {
    unsigned a, b, c, d;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || d + offset > 254) return std::nullopt;
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d + offset);
}

Options parse(int argc, char** argv) {
    Options o;
    // Kept apart from the profile until the loop is over, so that giving both is noticed in either
    // order and a password file is read only once the choice is clear.
    std::optional<std::string> apPassword, apPasswordFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument and moves i past it, so a branch must call it exactly once for
        // an option with a value and not at all for a flag. A second call would swallow the
        // following option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            // Acts as soon as the loop reaches it: options before it have already been checked and
            // may have ended the program, and those after it are not looked at.
            std::fputs(kUsage, stdout);
            std::fputs(sim::kBoxSettingsUsage, stdout);
            std::fputs(quendle_box::kBluetoothNetworkUsage, stdout);
            std::fputs(quendle_box::kSettingReplyUsage, stdout);
            std::fputs(sim::kBoxWifiUsage, stdout);
            std::fputs(quendle_box::kVideoUsage, stdout);
            std::exit(0);
        } else if (option == "--host") {
            o.profile.host = value();
            if (!sim::isLoopbackHost(o.profile.host)) usageError("--host must be an address inside 127.0.0.0/8");
        } else if (option == "--boxes") {
            o.boxes = static_cast<int>(integerArgument(option, value(), 1, 16));
        } else if (option == "--discovery-port") {
            o.profile.discoveryPort = portArgument(option, value());
        } else if (option == "--heartbeat-port") {
            o.profile.heartbeatPort = portArgument(option, value());
        } else if (option == "--remote-port") {
            o.profile.remoteControlPort = portArgument(option, value());
        } else if (option == "--no-discovery") {
            o.profile.serveDiscovery = false;
        } else if (option == "--no-heartbeat") {
            o.profile.serveHeartbeat = false;
        } else if (option == "--control-port") {
            o.profile.controlPort = portArgument(option, value());
        } else if (option == "--no-control") {
            o.serveControl = false;
        } else if (option == "--no-remote") {
            o.profile.serveRemoteControl = false;
        } else if (option == "--serial") {
            o.profile.serialNumber = value();
        } else if (option == "--brand") {
            o.profile.brand = value();
        } else if (option == "--buildnum") {
            o.profile.buildNumber = value();
        } else if (option == "--mode") {
            o.profile.mode = value();
        } else if (option == "--producer") {
            o.profile.producer = value();
        } else if (option == "--protocolnum") {
            o.profile.protocolNumber = value();
        } else if (option == "--version") {
            o.profile.version = value();
        } else if (option == "--uiver") {
            o.profile.uiver = value();
            if (!isUiver(o.profile.uiver)) {
                usageError("--uiver wants four hexadecimal digits (0201), not \"" + o.profile.uiver + "\"");
            }
        } else if (option == "--type") {
            const std::string text = value();
            if (text == "none") {
                // Clears the optional, which is different from a type of 0: the box then has no
                // type at all.
                o.profile.type.reset();
            } else {
                o.profile.type = integerArgument(option, text, INT32_MIN, INT32_MAX);
            }
        } else if (std::string error;
                   sim::parseBoxWifiOption(option, value, i + 1 < argc ? argv[i + 1] : "", o.wifi, error)) {
            // A reader returns true once the option is its own, whether or not the value was good,
            // and reports a bad value through error. This one is also shown the following argument
            // without consuming it, or an empty string when the option comes last.
            if (!error.empty()) usageError(error);
        } else if (option == "--ap-name") {
            o.profile.apName = value();
        } else if (option == "--ap-password") {
            apPassword = value();
        } else if (option == "--ap-password-file") {
            apPasswordFile = value();
        } else if (option == "--app-id") {
            o.appId = integerArgument(option, value(), INT32_MIN, INT32_MAX);
        } else if (option == "--app-name") {
            o.appName = value();
        } else if (option == "--app-mode") {
            o.appMode = integerArgument(option, value(), INT64_MIN, INT64_MAX);
        } else if (option == "--app-type") {
            o.appType = integerArgument(option, value(), INT64_MIN, INT64_MAX);
        } else if (option == "--app-info") {
            const std::string text = value();
            if (text != "every" && text != "changes") usageError("--app-info wants every or changes");
            o.appInfoReporting = text == "every" ? sim::AppInfoReporting::Every : sim::AppInfoReporting::Changes;
        } else if (option == "--seats") {
            o.seated = integerArgument(option, value(), 0, 255);
        } else if (option == "--player") {
            o.script.host = integerArgument(option, value(), 0, 255);
        } else if (option == "--auth") {
            const std::string text = value();
            if (text != "yes" && text != "no") usageError("--auth wants yes or no");
            o.script.auth = text == "yes";
        } else if (option == "--mirror") {
            o.script.mirrorWord = 1;
        } else if (option == "--silent") {
            o.silent = true;
        } else if (option == "--reply-delay") {
            o.replyDelay = secondsArgument(option, value());
        } else if (option == "--stream") {
            o.streamFile = value();
        } else if (option == "--stream-port") {
            o.streamPort = static_cast<int>(integerArgument(option, value(), 1, 65535));
        } else if (option == "--stream-ack-port") {
            // Zero is allowed here, unlike for the phone's port: this port is the box's own, and
            // runStream logs the number the sender reports after opening.
            o.streamAckPort = static_cast<int>(integerArgument(option, value(), 0, 65535));
        } else if (option == "--stream-rate") {
            // The rate is kept with the remote-display options because it reaches the stream
            // through the listener; runStream does not use it.
            o.remoteDisplay.streamRate = double(integerArgument(option, value(), 1, 240));
        } else if (option == "--remote-display-port") {
            o.remoteDisplay.port = static_cast<int>(integerArgument(option, value(), 0, 65535));
        } else if (option == "--no-remote-display") {
            o.remoteDisplay.enabled = false;
        } else if (option == "--commands") {
            o.commandsFile = value();
        } else if (option == "--run-for") {
            o.runFor = secondsArgument(option, value());
        } else if (option == "--verbose") {
            o.verbose = true;
        } else if (std::string error; sim::parseBoxSettingsOption(option, value, o.settings, error)) {
            if (!error.empty()) usageError(error);
        } else if (std::string error;
                   quendle_box::parseBluetoothNetworkOption(option, value, o.bluetoothNetwork, error)) {
            if (!error.empty()) usageError(error);
        } else if (std::string error; quendle_box::parseSettingReplyOption(option, value, o.settingReplies, error)) {
            if (!error.empty()) usageError(error);
        } else if (quendle_box::parseVideoOption(option, value, o.video, usageError)) {
        } else {
            // Reached only when each reader above has declined the name. The branch before this
            // one is empty because parseVideoOption stores the value itself while the condition is
            // evaluated.
            usageError("unknown option " + option);
        }
    }
    // Put together after the loop so that --app-id and the options describing the application may
    // come in any order.
    if (o.appId) {
        o.script.appInfor = platform::Value(platform::Value::Dictionary{
            {"id", *o.appId}, {"name", o.appName}, {"mode", o.appMode}, {"type", o.appType}});
    } else if (!o.appName.empty() || o.appMode != 0 || o.appType != 0) {
        usageError("--app-name, --app-mode and --app-type describe the application given by --app-id");
    }
    if (!hostAfter(o.profile.host, o.boxes - 1)) {
        usageError("--boxes " + std::to_string(o.boxes) + " from " + o.profile.host +
                   " runs past x.x.x.254, the last address a box may have");
    }
    if (apPassword && apPasswordFile) usageError("give --ap-password or --ap-password-file, not both");
    // The optional tells an empty password given on purpose from none given: --ap-password "" is
    // taken as it stands and keeps the environment from being looked at.
    if (apPassword) {
        o.profile.apPassword = *apPassword;
    } else if (apPasswordFile) {
        o.profile.apPassword = passwordFromFile(*apPasswordFile);
    } else if (const char* fromEnvironment = std::getenv(kApPasswordVariable);
               fromEnvironment != nullptr && *fromEnvironment != '\0') {
        // Used only when neither password option was given. An unset or empty variable leaves the
        // profile's default in place.
        o.profile.apPassword = fromEnvironment;
    }
    if (const std::string error = sim::checkBoxSettingsOptions(o.settings); !error.empty()) usageError(error);
    // The script runs against the first box's ControlServer, and main creates that server only
    // when the control channel is served.
    if (!o.commandsFile.empty() && !o.serveControl) {
        usageError("--commands drives the control channel: drop --no-control");
    }
    // Opened just to find out now whether it can be read; the command thread opens it again for
    // the script itself. Standard input has no path to try.
    if (!o.commandsFile.empty() && o.commandsFile != "-" && !std::ifstream(o.commandsFile)) {
        fileError("--commands", o.commandsFile, "cannot be read");
    }
    quendle_box::loadVideoStream(o.video, usageError);
    // A stream file that cannot be sent is known before anything binds.
    if (!o.streamFile.empty()) {
        o.stream = readFileArgument("--stream", o.streamFile, tools::kMaxInputFileBytes);
    }
    return o;
}

// Serialises whole lines on standard output, since the boxes, the signal thread, the stream thread
// and the script all log through logLine.
std::mutex logMutex;
// Initialised before main runs, so the stamps count seconds from program start, option parsing and
// file reading included.
const double startUptime = platform::Clock::uptime();

void logLine(const std::string& line) {
    std::lock_guard lock(logMutex);
    std::fprintf(stdout, "%9.3f %s\n", platform::Clock::uptime() - startUptime, line.c_str());
    // Standard output is usually block-buffered when it goes to a pipe or file; flushing each line
    // lets a program reading the log follow it as it happens.
    std::fflush(stdout);
}

// Sends the stream file once the phone's stream port answers the hello; gives up when stopped.
void runStream(const Options& o, const std::string& boxHost, const std::atomic<bool>& stopping) {
    const sim::Bytes& stream = o.stream;
    sim::StreamSender::Options options;
    options.phoneHost = "127.0.0.1";
    options.phonePort = o.streamPort;
    options.ackPort = o.streamAckPort;
    options.sourceHost = boxHost;
    sim::StreamSender sender(options);
    if (!sender.open()) {
        logLine("[stream] cannot open the stream sockets on " + boxHost);
        return;
    }
    logLine("[stream] waiting for the phone on 127.0.0.1:" + std::to_string(o.streamPort) + ", acknowledgements to " +
            boxHost + ":" + std::to_string(sender.ackPort()));
    bool linked = false;
    // Each attempt is bounded, so the loop comes back to look at stopping even when no phone
    // answers. If stopping is already set, linkUp is not called and linked stays false, which
    // skips the sending below.
    while (!stopping && !(linked = sender.linkUp(500))) {
    }
    if (linked) {
        const int units = sender.queueVideo(stream);
        logLine("[stream] linked; sending " + std::to_string(stream.size()) + " bytes in " + std::to_string(units) +
                " units");
        bool done = false;
        // Waits in bounded turns for the same reason as above. A stop during the wait leaves done
        // false, so the log does not claim that everything was acknowledged.
        while (!stopping && !(done = sender.waitAllAcked(500))) {
        }
        if (done) logLine("[stream] every packet acknowledged");
    }
    sender.close();
}

}  // namespace

int main(int argc, char** argv) {
    // Bad usage and unreadable input files end the program in here, before any thread, port or box
    // exists that would need cleaning up.
    const Options options = parse(argc, argv);

    // SIGINT and SIGTERM are taken by one waiting thread; every other thread (the socket and queue
    // threads started later inherit this mask) leaves them alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking is also what lets sigtimedwait collect these signals. One that arrives while the
    // boxes are still starting stays pending and is taken as soon as signalWaiter runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::Thread::adoptMainRole();
    auto mainLoop = platform::RunLoop::main();

    // Several boxes given a control port of 0 share one number that nobody holds on any of their
    // addresses, held so while they run (the first box's discovery part does the same for its port).
    std::optional<sim::PortHold> controlHold;
    // Needed only for several boxes with a port of 0. A single box can bind a free port by itself,
    // and a fixed number is the same for each box anyway because the addresses differ.
    if (options.boxes > 1 && options.serveControl && options.profile.controlPort == 0) {
        platform::Error error;
        controlHold = sim::PortHold::take(sim::PortHold::Kind::Tcp, &error);
        if (!controlHold) {
            std::fprintf(stderr, "quendle-box: %s\n", error.localizedDescription().c_str());
            return 1;
        }
    }

    std::vector<std::unique_ptr<sim::SimulatedBox>> boxes;
    // Stays empty with --no-control. The script thread below drives this server.
    std::shared_ptr<sim::ControlServer> firstControl;
    // Whether this is set decides who sends the stream: with a listener a heartbeat beat starts
    // it, without one the streamer thread below does.
    std::shared_ptr<sim::RemoteDisplayListener> remoteDisplay;
    for (int i = 0; i < options.boxes; ++i) {
        sim::BoxProfile profile = options.profile;
        profile.host = *hostAfter(profile.host, i);  // checked with the options
        // With two boxes the default serial becomes QD0000000001-1 and QD0000000001-2. A single
        // box keeps its serial unchanged.
        if (options.boxes > 1) profile.serialNumber += "-" + std::to_string(i + 1);
        profile.apName = sim::accessPointNameForBox(profile.apName, i);
        // Every box listens for the broadcast on the port the first one bound.
        if (i > 0) profile.discoveryPort = boxes[0]->profile().discoveryPort;
        // ... and serves the control channel on the port the first one bound, on its own address.
        if (controlHold) profile.controlPort = controlHold->port();
        else if (i > 0) profile.controlPort = boxes[0]->profile().controlPort;
        // Must come before the box and its control server are built, since both are constructed
        // from this profile. The same Wi-Fi options are applied to the server's state further
        // down.
        sim::applyBoxWifiOptions(options.wifi, profile);
        auto box = std::make_unique<sim::SimulatedBox>(profile);
        box->setLogger(logLine, options.verbose);
        // The program only logs; its record stays small however long it runs, in entries and in
        // bytes (a control frame may carry up to 16 MiB).
        box->recorder().setCapacity(1000);
        box->heartbeat().setScript(options.script);
        box->heartbeat().setAppInfoReporting(options.appInfoReporting);
        sim::setBoxSeated(*box, options.seated);
        sim::link::ReplyFaults faults;
        faults.silent = options.silent;
        faults.delay = options.replyDelay;
        box->heartbeat().setFaults(faults);
        if (options.serveControl) {
            // Each box has its own server, built from the adjusted profile, so it carries that
            // box's address and the shared port.
            auto control = std::make_shared<sim::ControlServer>(profile);
            control->setRecordCapacity(1000, kControlRecordBytes);
            // The settings, Wi-Fi and Bluetooth network options go into the state before
            // box->start(), so a phone that links finds them already in force.
            control->updateState([&](sim::BoxState& s) {
                sim::applyBoxSettingsOptions(options.settings, s);
                sim::applyBoxWifiOptions(options.wifi, s);
                quendle_box::applyBluetoothNetworkOptions(options.bluetoothNetwork, s);
            });
            quendle_box::applySettingReplyOptions(options.settingReplies, *control, logLine);
            box->attach(control);
            // Only the first server is kept for the script; those of later boxes are still
            // attached and serve their own phones.
            if (!firstControl) firstControl = control;
        }
        if (i == 0) {
            // makeVideoProducer gives null without --h264, and then nothing is attached.
            if (auto video = quendle_box::makeVideoProducer(options.video)) box->attach(video);
            // Without a heartbeat the phone cannot ask for the stream: it goes at once instead.
            quendle_box::RemoteDisplayOptions remote = options.remoteDisplay;
            remote.enabled = remote.enabled && options.profile.serveHeartbeat;
            std::string why;
            if (!quendle_box::makeRemoteDisplayListener(remote, options.streamFile, options.stream, options.streamPort,
                                                        options.streamAckPort, remoteDisplay, &why)) {
                std::fprintf(stderr, "quendle-box: %s\n", why.c_str());
                return 1;
            }
            if (remoteDisplay) box->attach(remoteDisplay);
        }
        platform::Error error;
        // Start each box before the next is built: later rounds read the discovery and control
        // ports from boxes[0]->profile(), where a requested port of 0 has to have become the bound
        // number.
        if (!box->start(&error)) {
            std::fprintf(stderr, "quendle-box: %s\n", error.localizedDescription().c_str());
            return 1;
        }
        boxes.push_back(std::move(box));
    }

    // The one stop flag shared by main, the signal thread, the streamer and the script. It only
    // goes from false to true.
    std::atomic<bool> stopping{false};
    std::thread signalWaiter([&] {
        // 200,000,000 ns is 0.2 s, so when the program stops for another reason, such as
        // --run-for, this thread sees the flag within about that time and can be joined.
        const timespec slice{0, 200'000'000};
        while (!stopping) {
            const int signal = sigtimedwait(&stopSignals, nullptr, &slice);
            // A timeout returns -1, which matches neither signal, and the loop just looks at the
            // flag again.
            if (signal == SIGINT || signal == SIGTERM) {
                logLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
                // Set before the run loop is stopped: once runUntil returns, the timed loop in
                // main tests this flag, and finding it still false would make it run on.
                stopping = true;
                mainLoop->stop();
            }
        }
    });
    std::thread streamer;
    // The listener and this thread exclude each other, otherwise the phone would be sent the
    // stream twice. It runs when --no-remote-display or --no-heartbeat leaves no listener.
    if (!options.streamFile.empty() && !remoteDisplay) {
        // The lambda refers to options, boxes and stopping in main's frame, so the thread has to
        // be joined before main returns, as it is below.
        streamer = std::thread([&] { runStream(options, boxes[0]->profile().host, stopping); });
    }

    std::thread commander;
    if (!options.commandsFile.empty() && firstControl) {
        commander = std::thread([&] {
            if (options.commandsFile == "-") {
                quendle_box::runBoxCommands(std::cin, *boxes[0], *firstControl, logLine, stopping,
                                            remoteDisplay.get());
            } else {
                // Opened inside the thread, so the file stream lives as long as the script that
                // reads from it.
                std::ifstream file(options.commandsFile);
                quendle_box::runBoxCommands(file, *boxes[0], *firstControl, logLine, stopping, remoteDisplay.get());
            }
        });
    }

    // The run loop keeps the main queue served; the port keeps it from finishing for lack of work.
    mainLoop->addSource(platform::RunLoopSource::port(), platform::RunLoop::kDefaultMode);
    // The end is fixed once and each turn waits only for what is left. If runUntil came back after
    // 4 s of a 10 s run, the next turn would ask for 6 s more, so early returns neither shorten
    // nor stretch the run.
    if (options.runFor > 0) {
        const double end = platform::Clock::uptime() + options.runFor;
        while (!stopping && platform::Clock::uptime() < end) {
            mainLoop->runUntil(platform::Clock::dateAfter(end - platform::Clock::uptime()));
        }
        // After a signal the waiting thread has already logged the reason, so this line is left to
        // the time limit.
        if (!stopping) {
            char text[64];
            std::snprintf(text, sizeof text, "stopping after %g s", options.runFor);
            logLine(text);
        }
    } else {
        mainLoop->run();
    }
    // Needed when the time limit ended the run, since nothing has set the flag yet; without it the
    // join on the next line would wait for a signal.
    stopping = true;
    signalWaiter.join();
    // Joined while the boxes are still up, because the stream is sent from the first box's
    // address.
    if (streamer.joinable()) streamer.join();
    // A script waiting on standard input ends with it; one from a file has seen `stopping`.
    if (commander.joinable()) {
        if (options.commandsFile == "-") commander.detach();
        else commander.join();
    }
    for (auto& box : boxes) box->stop();
    // Given up only after the boxes have stopped, so the shared control port stays reserved for as
    // long as one of them serves it.
    controlHold.reset();
    logLine("stopped");
    return 0;
}
