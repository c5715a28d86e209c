#include "sim/messenger/LumoMessengerProgram.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/apps/ApplicationDirectory.h"
#include "platform/console/Console.h"
#include "sim/messenger/LumoMessenger.h"

namespace sim {

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage(const std::string& why) {
    std::cerr << "quendle-messenger: " << why << "\n"
              << "usage: quendle-messenger --as lumo|brisa [--version N] [--answer token|cancel|none|garbage]\n"
              << "                         [--lifetime SECONDS|none] [--request SCHEME] [--run-for SECONDS]\n"
              << "                         [--capabilities SCHEME,SCHEME...] [--print-plugins]\n";
    return 2;
}
}  // namespace

int runLumoMessengerProgram(int argc, char** argv) {
    LumoMessenger::Options options;
    std::string request;
    double runFor = -1;
    bool printPlugins = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--print-plugins") {
            printPlugins = true;
            continue;
        }
        if (i + 1 >= argc) return usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--as") {
            if (value == "brisa") options.kind = LumoMessenger::Kind::Brisa;
            else if (value != "lumo") return usage("unknown messenger " + value);
        } else if (arg == "--version") {
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            if (*end || v < 0 || v > 6) return usage("bad version " + value);
            options.version = static_cast<int>(v);
        } else if (arg == "--answer") {
            if (value == "token") options.answer = LumoMessenger::Answer::Token;
            else if (value == "cancel") options.answer = LumoMessenger::Answer::Cancel;
            else if (value == "none") options.answer = LumoMessenger::Answer::None;
            else if (value == "garbage") options.answer = LumoMessenger::Answer::Garbage;
            else return usage("unknown answer " + value);
        } else if (arg == "--lifetime") {
            options.lifetime = value == "none" ? std::nullopt : std::optional<std::string>(value);
        } else if (arg == "--request") {
            request = value;
        } else if (arg == "--capabilities") {
            options.capabilities.clear();
            size_t start = 0;
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                if (comma == std::string::npos) comma = value.size();
                if (comma > start) options.capabilities.push_back(value.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg == "--run-for") {
            runFor = std::atof(value.c_str());
        } else {
            return usage("unknown option " + arg);
        }
    }
    if (printPlugins) {
        // The plug-in registry as the messenger reads it (the record the application made at launch).
        const auto plugins = LumoMessenger::plugins();
        if (plugins.empty()) std::cout << "no plug-ins registered\n";
        for (const auto& p : plugins) {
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
    LumoMessenger messenger(options, [directory](const std::string& sender, const std::string& url) {
        const bool sent = directory->openFrom(sender, url);
        platform::Console::log(std::string("messenger: answered") + (sent ? "" : " (nobody took it)"));
        return sent;
    });
    std::mutex handling;
    if (options.version > 0) {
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
    if (!request.empty()) {
        std::lock_guard lock(handling);
        const bool ok = messenger.sendRequest(request, 1, "hello");
        std::cerr << "quendle-messenger: request " << (ok ? "sent\n" : "not taken (is the application running?)\n");
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const auto start = std::chrono::steady_clock::now();
    while (!gStop) {
        if (runFor >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(runFor)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    platform::apps::ApplicationDirectory::resetShared();
    return 0;
}

}  // namespace sim
