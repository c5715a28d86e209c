// quendle-messenger: a simulated messenger application on the simulated phone.
//
//   quendle-messenger --as chirra [--schemes none|S1,S2] [--no-answer] [--share-result N]
//                     [--with-language] [--auth-code CODE|none] [--account NAME]
//                     [--fault garbage|other-id|stranger] [--sdk-version V]
//                     [--send get|show:EXT|launch APP_ID] [--print-register] [--run-for SECONDS]
//   quendle-messenger --as lumo|brisa|browser ...   (the Lumo family and the maker's browser:
//                                                    sim/messenger/LumoMessengerProgram.h)
//
// It installs itself (record and socket in QUENDLE_APPLICATIONS, pasteboards in QUENDLE_PASTEBOARDS:
// give both processes the same folders), answers the application's links until interrupted, and
// prints one line for each link it gets. `--print-register` prints the registration records the
// applications left for the messenger and exits. Exit status: 0, 1 when it cannot install itself,
// 2 on bad usage.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/apps/ApplicationDirectory.h"
#include "platform/console/Console.h"
#include "sim/messenger/ChirraMessenger.h"
#include "sim/messenger/LumoMessenger.h"
#include "sim/messenger/LumoMessengerProgram.h"

namespace {

// Set by the signal handler and polled by the loop at the end of main. volatile sig_atomic_t is
// the kind of object a handler may write to, so the handler sets this flag and leaves all the
// cleanup to main.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// Ends the process with status 2 and never returns. Callers rely on that: number() goes straight
// on to its return, and the option loop needs no error path of its own.
[[noreturn]] void usage(const std::string& why) {
    std::cerr << "quendle-messenger: " << why << "\n"
              << "usage: quendle-messenger --as chirra [--schemes none|LIST] [--no-answer] [--share-result N]\n"
                 "       [--with-language] [--auth-code CODE|none] [--account NAME] [--fault garbage|other-id|stranger]\n"
                 "       [--sdk-version V] [--send get|show:EXT|launch APP_ID] [--print-register] [--run-for SECONDS]\n";
    std::exit(2);
}

// Cuts a comma-separated list and drops empty items, so "a,,b," gives "a" and "b", while "" or ","
// gives an empty list. Spaces are kept as part of an item.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // start may equal the size after a trailing comma. substr accepts that position and returns an
    // empty item, which is then skipped.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Reads a whole decimal number within min and max, both included; anything else ends in usage().
// With the range 0 to 86400, "90" gives 90, while "90s", "" and "86401" are refused.
long number(const std::string& option, const std::string& value, long min, long max) {
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so an old value
    // has to be cleared first.
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    // The empty check is needed because strtol reads "" as 0 with *end already at the terminator,
    // which would otherwise pass as a valid number.
    if (value.empty() || *end || errno || n < min || n > max) usage("bad value for " + option + ": " + value);
    return n;
}

// Prints one line per application id. A field that is absent or not a string is left out of the
// line, and the icon is shown by its size only.
void printRegister() {
    const auto records = sim::ChirraMessenger::registrationRecords();
    if (!records) {
        std::cout << "no registration records\n";
        return;
    }
    for (const auto& [appId, record] : *records) {
        std::cout << appId << ":";
        // These are lookup keys, matched exactly as spelled, "laststLaunchTime" included;
        // correcting one here alone would make its field vanish from the output.
        for (const char* key : {"appName", "appIdentifier", "firstLaunchTime", "laststLaunchTime", "appDescriptionSDK"}) {
            if (const auto* text = record[key].stringIf()) std::cout << " " << key << "=" << *text;
        }
        if (const auto* icon = record["appIcon"].dataIf()) std::cout << " appIcon=" << icon->size() << " bytes";
        std::cout << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Looks for the other messenger kinds before any option is parsed, because they take the whole
    // command line to their own program and the loop below would reject options it doesn't know.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string as = argv[i + 1];
        if (std::string(argv[i]) == "--as" && (as == "lumo" || as == "brisa" || as == "browser")) return sim::runLumoMessengerProgram(argc, argv);
    }
    sim::ChirraMessenger::Options options;
    std::string as;
    std::string sdkVersion;
    std::string send, sendApp;
    bool print = false;
    // Negative means no time limit. 0 is a real limit: the program still installs itself and sends
    // its request, then leaves at the first check of the waiting loop.
    double runFor = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument and moves i past it, so the loop doesn't read the value as
        // an option. Whatever follows is taken, even when it begins with "--".
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--as") {
            as = next();
        } else if (arg == "--schemes") {
            const std::string v = next();
            // An empty list is what later keeps the program from installing itself; "none" and a
            // list of bare commas both lead there.
            options.schemes = v == "none" ? std::vector<std::string>{} : split(v);
        } else if (arg == "--no-answer") {
            options.answer = false;
        } else if (arg == "--share-result") {
            options.shareResult = static_cast<int32_t>(number(arg, next(), INT32_MIN, INT32_MAX));
        } else if (arg == "--with-language") {
            options.shareAnswerWithLanguage = true;
        } else if (arg == "--auth-code") {
            const std::string v = next();
            options.authCode = v == "none" ? "" : v;
        } else if (arg == "--account") {
            options.account = next();
        } else if (arg == "--fault") {
            const std::string v = next();
            if (v == "garbage") options.fault = sim::ChirraMessenger::Fault::GarbageMessage;
            else if (v == "other-id") options.fault = sim::ChirraMessenger::Fault::OtherAppId;
            else if (v == "stranger") options.fault = sim::ChirraMessenger::Fault::Stranger;
            else usage("unknown fault " + v);
        } else if (arg == "--sdk-version") {
            sdkVersion = next();
        } else if (arg == "--send") {
            // Two values are always consumed, the request and then the application id, so these
            // two calls must stay in this order.
            send = next();
            sendApp = next();
        } else if (arg == "--print-register") {
            print = true;
        } else if (arg == "--run-for") {
            runFor = static_cast<double>(number(arg, next(), 0, 86400));
        } else {
            usage("unknown option " + arg);
        }
    }
    if (as != "chirra") usage(as.empty() ? "--as is required" : "unknown messenger " + as);
    // Comes before the messenger is built and installed, so printing the records doesn't register
    // anything.
    if (print) {
        printRegister();
        return 0;
    }
    if (!sdkVersion.empty()) sim::ChirraMessenger::leaveSdkInformation(sdkVersion);

    auto directory = platform::apps::ApplicationDirectory::shared();
    // The messenger sends its answers through this callback, which opens the link in the sender's
    // name and hands back whether it was taken. It holds its own copy of the directory pointer.
    sim::ChirraMessenger messenger(options, [directory](const std::string& sender, const std::string& url) {
        const bool sent = directory->openFrom(sender, url);
        // An authorisation answer carries its code: printed masked like every secret value.
        platform::Console::logFormat("messenger: answered %@%@", sim::LumoMessenger::masked(url),
                                     sent ? std::string() : std::string(" (nobody took it)"));
        return sent;
    });
    // Keeps an incoming link and the --send request below from using the messenger at the same
    // time.
    std::mutex handling;
    if (!options.schemes.empty()) {
        // The handler refers to messenger and handling by reference, so it must not be called once
        // main's variables are gone.
        const bool published = directory->setSelf(
            {options.bundleId, options.schemes},
            [&](const std::string& url, const std::string& sender) {
                std::lock_guard lock(handling);
                messenger.handleURL(url, sender);
            },
            true);
        if (!published) {
            std::cerr << "quendle-messenger: cannot install in " << platform::apps::ApplicationDirectory::storageDirectory()
                      << "\n";
            return 1;
        }
        std::cerr << "quendle-messenger: installed as " << options.bundleId << " in "
                  << platform::apps::ApplicationDirectory::storageDirectory() << "\n";
    } else {
        std::cerr << "quendle-messenger: not installed (no schemes)\n";
    }

    if (!send.empty()) {
        // The link handler is already installed here, so a link that arrives on another thread
        // during the request waits until the request is done.
        std::lock_guard lock(handling);
        bool ok = false;
        if (send == "get") ok = messenger.sendGetMessageRequest(sendApp);
        else if (send.starts_with("show:")) ok = messenger.sendShowMessageRequest(sendApp, send.substr(5));
        else if (send == "launch") ok = messenger.sendLaunchRequest(sendApp, std::nullopt, std::nullopt);
        else usage("unknown request " + send);
        std::cerr << "quendle-messenger: request " << send << (ok ? " sent\n" : " not taken (is the application running?)\n");
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A steady clock keeps the run time right even if the system time is changed meanwhile.
    const auto start = std::chrono::steady_clock::now();
    while (!gStop) {
        if (runFor >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(runFor)) break;
        // The wait is a poll, so a stop signal or the end of the run time is noticed within about
        // 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Done while messenger and handling still exist, since the installed link handler uses both.
    platform::apps::ApplicationDirectory::resetShared();
    return 0;
}
