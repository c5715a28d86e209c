/*
 * Turns a command line into one simulated messenger and keeps it answering until it is told to
 * stop. The options are gathered first, and the answer word is resolved after them because its
 * meaning depends on the messenger's kind. URLs that arrive through the application directory go
 * to the messenger's handleURL, and what it sends goes out through openFrom. One mutex keeps that
 * handler and the optional start-up request from using the messenger at the same time. The main
 * thread then just polls for a signal or the time limit, and resets the shared directory on its
 * way out.
 */
#include "sim/messenger/LumoMessengerProgram.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/apps/ApplicationDirectory.h"
#include "platform/console/Console.h"
#include "sim/messenger/LumoMessenger.h"

namespace sim {

namespace {
// A signal handler may portably write little more than a volatile sig_atomic_t, so it just sets
// this flag and the main loop does the rest.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// Returns the exit status for bad usage, so a caller can report and leave with a single return
// statement.
int usage(const std::string& why) {
    std::cerr << "quendle-messenger: " << why << "\n"
              << "usage: quendle-messenger --as lumo [--version N] [--answer token|cancel|none|garbage]\n"
              << "                         [--lifetime SECONDS|none] [--capabilities SCHEME,SCHEME...] [--print-plugins]\n"
              << "       quendle-messenger --as brisa [--version N] [--answer success|cancel|fail|garbage|none]\n"
              << "                         [--request SCHEME]\n"
              << "       quendle-messenger --as browser [--answer token|access_denied|service_disabled_use_browser|\n"
              << "                         error_code|none] [--schemes SCHEME,SCHEME...] [--callback-host HOST] [--cb NAME]\n"
              << "                         [--lifetime SECONDS|none]\n"
              << "       common: [--bundle-id ID] [--run-for SECONDS]\n";
    return 2;
}

// Splits at commas and drops empty pieces: "a,,b" gives "a" at 0, nothing at 2, then "b" at 3,
// where the missing comma is taken to be the end of the text. An empty value gives an empty list.
std::vector<std::string> commaList(const std::string& value) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (comma > start) out.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The answer option read for the kind chosen (options may come in any order).
bool setAnswer(LumoMessenger::Options& options, const std::string& value) {
    using K = LumoMessenger::Kind;
    static const std::map<std::string, LumoMessenger::Answer> lumo = {{"token", LumoMessenger::Answer::Token},
                                                                      {"cancel", LumoMessenger::Answer::Cancel},
                                                                      {"none", LumoMessenger::Answer::None},
                                                                      {"garbage", LumoMessenger::Answer::Garbage}};
    static const std::map<std::string, LumoMessenger::CommandAnswer> brisa = {
        {"success", LumoMessenger::CommandAnswer::Success}, {"cancel", LumoMessenger::CommandAnswer::Cancel},
        {"fail", LumoMessenger::CommandAnswer::Fail},       {"garbage", LumoMessenger::CommandAnswer::Garbage},
        {"none", LumoMessenger::CommandAnswer::None}};
    static const std::map<std::string, LumoMessenger::BrowserAnswer> browser = {
        {"token", LumoMessenger::BrowserAnswer::Token},
        {"access_denied", LumoMessenger::BrowserAnswer::AccessDenied},
        {"service_disabled_use_browser", LumoMessenger::BrowserAnswer::UseBrowser},
        {"error_code", LumoMessenger::BrowserAnswer::ErrorCode},
        {"none", LumoMessenger::BrowserAnswer::None}};
    // Generic because each table maps to a different enum and fills a different field. A word
    // missing from the table returns false and leaves the field as it was, so "cancel" is accepted
    // for two kinds and refused for a browser.
    auto pick = [&](const auto& table, auto& field) {
        auto it = table.find(value);
        if (it == table.end()) return false;
        field = it->second;
        return true;
    };
    if (options.kind == K::Lumo) return pick(lumo, options.answer);
    if (options.kind == K::Brisa) return pick(brisa, options.commandAnswer);
    return pick(browser, options.browserAnswer);
}
}  // namespace

int runLumoMessengerProgram(int argc, char** argv) {
    LumoMessenger::Options options;
    // The application's callback-host setting, when the environment gives it to both programs.
    if (const char* host = std::getenv("QUENDLE_LUMO_CALLBACK_HOST"); host && *host) options.callbackHost = host;
    // The answer stays plain text until the loop has ended, so "--answer success --as brisa" works
    // although the kind comes second.
    std::string request, answer;
    // Negative means no time limit.
    double runFor = -1;
    bool printPlugins = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--print-plugins") {
            printPlugins = true;
            continue;
        }
        // Every option past this point takes a value, so the check is made once here, before the
        // option's name is looked at. A trailing unknown option is therefore reported as lacking a
        // value.
        if (i + 1 >= argc) return usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--as") {
            if (value == "brisa") options.kind = LumoMessenger::Kind::Brisa;
            else if (value == "browser") options.kind = LumoMessenger::Kind::Browser;
            else if (value != "lumo") return usage("unknown messenger " + value);
        } else if (arg == "--version") {
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            // A non-zero *end means text was left after the number, so "3x" is refused, as is 7.
            // Version 0 is accepted and means that the messenger is not installed.
            if (*end || v < 0 || v > 6) return usage("bad version " + value);
            options.version = static_cast<int>(v);
        } else if (arg == "--answer") {
            answer = value;
        } else if (arg == "--schemes") {
            options.browserSchemes = commaList(value);
        } else if (arg == "--callback-host") {
            options.callbackHost = value;
        } else if (arg == "--cb") {
            options.pageCallback = value;
        } else if (arg == "--bundle-id") {
            options.bundleId = value;
        } else if (arg == "--lifetime") {
            // Only the word "none" clears the lifetime; other text is passed on unparsed, so it
            // need not be a number.
            options.lifetime = value == "none" ? std::nullopt : std::optional<std::string>(value);
        } else if (arg == "--request") {
            request = value;
        } else if (arg == "--capabilities") {
            options.capabilities = commaList(value);
        } else if (arg == "--run-for") {
            runFor = std::atof(value.c_str());
        } else {
            return usage("unknown option " + arg);
        }
    }
    // Without an answer option the default in Options stands.
    if (!answer.empty() && !setAnswer(options, answer)) return usage("unknown answer " + answer);
    // Schemes matter only to a browser that will be installed, so version 0 is let through without
    // them.
    if (options.kind == LumoMessenger::Kind::Browser && options.version > 0 && options.browserSchemes.empty())
        return usage("a browser needs at least one scheme");
    // Returns before the directory is touched, so printing the registry installs nothing and sends
    // no request.
    if (printPlugins) {
        // The plug-in registry as the messenger reads it (the record the application made at launch).
        const auto plugins = LumoMessenger::plugins();
        if (plugins.empty()) std::cout << "no plug-ins registered\n";
        for (const auto& p : plugins) {
            // A record that could not be read still gets a line, so the number of lines matches
            // the number of entries.
            if (!p) {
                std::cout << "plugin (unreadable record)\n";
                continue;
            }
            std::cout << "plugin scheme=" << p->scheme << " bundle=" << p->bundleIdentifier << " name=" << p->displayName
                      << " version=" << p->version << " ApiVersion=" << p->apiVersion << " icons=";
            bool first = true;
            for (const auto& [name, size] : p->icons) {
                std::cout << (first ? "" : ",") << name << ":" << size;
                first = false;
            }
            std::cout << "\n";
        }
        return 0;
    }
    auto directory = platform::apps::ApplicationDirectory::shared();
    // The messenger's way out: each URL it sends is opened in the sender's name, and the result is
    // both logged and handed back to the messenger.
    LumoMessenger messenger(options, [directory](const std::string& sender, const std::string& url) {
        const bool sent = directory->openFrom(sender, url);
        platform::Console::log(std::string("messenger: answered") + (sent ? "" : " (nobody took it)"));
        return sent;
    });
    // Declared outside the handler because the handler and the start-up request below must lock
    // the same mutex.
    std::mutex handling;
    if (options.version > 0) {
        // The handler refers to messenger and handling by reference, so both must outlive its
        // registration.
        const bool published = directory->setSelf(
            {messenger.bundleId(), messenger.schemes()},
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
        std::cerr << "quendle-messenger: installed as " << messenger.bundleId() << "\n";
    }
    // Comes after the installation, so the handler is already registered if a reply arrives.
    // Holding the lock keeps the handler out of the messenger until sendRequest has returned. A
    // refused request is only reported; the program keeps running.
    if (!request.empty()) {
        std::lock_guard lock(handling);
        const bool ok = messenger.sendRequest(request, 1, "hello");
        std::cerr << "quendle-messenger: request " << (ok ? "sent\n" : "not taken (is the application running?)\n");
    }
    // From here on an interrupt only sets the flag, so the loop ends normally and the clean-up
    // below still runs.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const auto start = std::chrono::steady_clock::now();
    while (!gStop) {
        // The steady clock keeps the limit unaffected by changes to the wall clock. With 50 ms
        // sleeps a limit of 0.12 s is noticed at about 0.15 s, and a limit of 0 ends the loop on
        // its first pass.
        if (runFor >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(runFor)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Done while messenger and handling still exist, since the registered handler uses both.
    platform::apps::ApplicationDirectory::resetShared();
    return 0;
}

}  // namespace sim
