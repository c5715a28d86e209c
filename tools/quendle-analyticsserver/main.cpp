// quendle-analyticsserver: the simulated analytics strategy and event server on 127.0.0.1.
//   quendle-analyticsserver [--port N] [--script FILE] [--request-key K] [--reply-key K] [--probes]
// --probes starts the speed-test peers (a TCP echo peer and an HTTP peer, on free loopback ports)
// and lists them as the speed module's targets; the results arrive with the next mixed upload.
// Each script line is one reply, taken in order (see sim/analyticsserver/AnalyticsServer.h);
// afterwards every request gets the default reply (result 0; a strategy query gets the event
// module on with uploads pointing back here). Each request is printed as one line.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/analyticsserver/AnalyticsServer.h"
#include "sim/probes/Probes.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
    int port = 18740;
    std::string script;
    bool withProbes = false;
    const char* envRequest = std::getenv("QUENDLE_FENWIX_REQUEST_KEY");
    const char* envReply = std::getenv("QUENDLE_FENWIX_STORE_KEY");
    std::string requestKey = envRequest && *envRequest ? envRequest : "Fw7kQm2d";
    std::string replyKey = envReply && *envReply ? envReply : "Hx4pRt8n";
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
        } else if (arg == "--probes") {
            withProbes = true;
        } else {
            std::cerr << "usage: quendle-analyticsserver [--port N] [--script FILE] [--request-key K] "
                         "[--reply-key K] [--probes]\n";
            return 2;
        }
    }
    analyticsserver::AnalyticsServer server(requestKey, replyKey);
    if (!server.start(static_cast<uint16_t>(port))) {
        std::cerr << "cannot bind 127.0.0.1:" << port << "\n";
        return 1;
    }
    probes::EchoServer echo;
    probes::HttpProbeServer http;
    // Lines come from the server's and the peers' threads; each is printed whole.
    auto printLine = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (withProbes) {
        echo.setPrinter(printLine);
        http.setPrinter(printLine);
        if (!echo.start(0) || !http.start(0)) {
            std::cerr << "cannot start the probe peers\n";
            return 1;
        }
        const std::string httpBase = "http://127.0.0.1:" + std::to_string(http.port());
        strategy::SpeedMonitorStrategy targets;
        targets.ipList.push_back({"127.0.0.1", echo.port(), 1, true});
        targets.domainList.push_back({httpBase + "/probe?run=1", 0, true, true});
        targets.hostList.push_back({"127.0.0.1", http.port(), httpBase + "/", "http://127.0.0.1/host-probe"});
        server.setSpeedTargets(targets);
        std::printf("speed targets: ip 127.0.0.1:%u (echo), domain %s/probe?run=1, host http://127.0.0.1/host-probe "
                    "at 127.0.0.1:%u\n",
                    echo.port(), httpBase.c_str(), http.port());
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
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            auto reply = analyticsserver::parseScriptLine(line, server.defaultStrategy());
            if (!reply) {
                std::cerr << script << ":" << number << ": cannot read \"" << line << "\"\n";
                return 2;
            }
            server.pushReply(*reply);
        }
    }
    server.setPrinter(printLine);
    std::printf("analytics server on %s\n", server.url().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!gStop) pause();
    server.stop();
    return 0;
}
