// quendle-ztaserver: the simulated ZTA report endpoint on 127.0.0.1.
//   quendle-ztaserver [--port N] [--script FILE] [--key K]
// Prints one line per event received (the session event at the application's launch, each
// "onBackground_ZQ" as the application goes to the background). Each script line is one reply,
// taken in order (see sim/ztaserver/ZtaServer.h: "ret=0 cfg=JSON rc4 status=N slow garbage
// empty"); afterwards every report gets {"ret":0}. The key defaults to QUENDLE_ZTA_RC4_KEY, else
// the module's built-in key.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "sim/ztaserver/ZtaServer.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
    long port = 18750;
    std::string script;
    const char* envKey = std::getenv("QUENDLE_ZTA_RC4_KEY");
    std::string key = envKey && *envKey ? envKey : ztaserver::ZtaServer::kDefaultKey;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "usage: quendle-ztaserver [--port N] [--script FILE] [--key K]\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(value.c_str(), &end, 10);
            if (*end || port < 0 || port > 65535) {
                std::cerr << "bad port " << value << "\n";
                return 2;
            }
        } else if (arg == "--script") {
            script = value;
        } else if (arg == "--key") {
            key = value;
        } else {
            std::cerr << "usage: quendle-ztaserver [--port N] [--script FILE] [--key K]\n";
            return 2;
        }
    }
    ztaserver::ZtaServer server(key);
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << "cannot read " << script << "\n";
            return 2;
        }
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            auto reply = ztaserver::parseScriptLine(line);
            if (!reply) {
                std::cerr << script << ":" << number << ": cannot read \"" << line << "\"\n";
                return 2;
            }
            server.pushReply(*reply);
        }
    }
    std::mutex printMutex;
    server.setPrinter([&](const std::string& line) {
        std::lock_guard lock(printMutex);
        std::cout << line << std::endl;
    });
    if (!server.start(static_cast<uint16_t>(port))) {
        std::cerr << "cannot bind 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::cout << "zta report endpoint " << server.url() << std::endl;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!gStop) ::usleep(100 * 1000);
    server.stop();
    return 0;
}
