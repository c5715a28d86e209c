// quendle-crixserver: the simulated crash report server on 127.0.0.1.
//   quendle-crixserver [--port N] [--script FILE] [--request-key K] [--reply-key K]
// Each script line is one reply, taken in order (see sim/crixserver/CrixServer.h); afterwards
// every request gets the default reply (result 0, a strategy with everything on, the stall monitor
// and its uploads included). Each request
// is printed as one line.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/crixserver/CrixServer.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
    int port = 18730;
    std::string script;
    const char* envRequest = std::getenv("QUENDLE_CRIX_REQUEST_KEY");
    const char* envReply = std::getenv("QUENDLE_CRIX_REPLY_KEY");
    std::string requestKey = envRequest ? envRequest : "Qn4dLe7x";
    std::string replyKey = envReply ? envReply : "Vr2kWp9s";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            const std::string value = next();
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (*end || n < 0 || n > 65535) {
                std::cerr << "bad port " << value << "\n";
                return 2;
            }
            port = static_cast<int>(n);
        } else if (arg == "--script") {
            script = next();
        } else if (arg == "--request-key") {
            requestKey = next();
        } else if (arg == "--reply-key") {
            replyKey = next();
        } else {
            std::cerr
                << "usage: quendle-crixserver [--port N] [--script FILE] [--request-key K] [--reply-key K]\n";
            return 2;
        }
    }
    crixserver::CrixServer server(requestKey, replyKey);
    if (!server.start(static_cast<uint16_t>(port))) {
        std::cerr << "cannot bind 127.0.0.1:" << port << "\n";
        return 1;
    }
    // The program's default strategy also switches the stall monitor and its uploads on, with
    // room for ten uploads of up to 1 MB a day on either network.
    {
        crixserver::Reply reply;
        reply.strategy = server.defaultStrategy();
        reply.strategy->valueMap = {{"B1", "1"}, {"B2", "1"}, {"B7", "10"}, {"B8", "1024"}, {"B9", "10"}, {"B10", "1024"}};
        server.setDefaultReply(reply);
    }
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << "cannot read " << script << "\n";
            return 2;
        }
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            if (line.find_first_not_of(" \t") == std::string::npos ||
                line[line.find_first_not_of(" \t")] == '#')
                continue;
            auto reply = crixserver::parseScriptLine(line, server.defaultStrategy());
            if (!reply) {
                std::cerr << script << ":" << number << ": cannot read \"" << line << "\"\n";
                return 2;
            }
            server.pushReply(*reply);
        }
    }
    server.setPrinter([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    std::printf("crix server on %s\n", server.url().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!gStop) pause();
    server.stop();
    return 0;
}
