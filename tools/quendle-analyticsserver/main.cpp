// quendle-analyticsserver: the simulated analytics strategy and event server on 127.0.0.1.
//   quendle-analyticsserver [--port N] [--script FILE] [--request-key K] [--reply-key K] [--probes]
// --probes starts the speed-test peers (a TCP echo peer and an HTTP peer, on free loopback ports)
// and lists them as the speed module's targets; the results arrive with the next mixed upload.
// Each script line is one reply, taken in order (see sim/analyticsserver/AnalyticsServer.h);
// afterwards every request gets the default reply (result 0; a strategy query gets the event
// module on with uploads pointing back here). Each request is printed as one line. The keys
// default to QUENDLE_FENWIX_REQUEST_KEY and QUENDLE_FENWIX_STORE_KEY (8 ASCII characters), else the
// SDK's built-in ones. A port in use is refused ("cannot bind", status 1).
#include <cstdio>
#include <iostream>
#include <string>

#include "sim/analyticsserver/AnalyticsServer.h"
#include "sim/probes/Probes.h"
#include "tools/common/ServerProgram.h"

int main(int argc, char** argv) {
    const auto options = tools::parseServerOptions(
        argc, argv, 18740, {"--request-key", "--reply-key"}, {"--probes"},
        "quendle-analyticsserver [--port N] [--script FILE] [--request-key K] [--reply-key K] [--probes]");
    if (!options) return 2;
    auto requestKey = tools::keyFromEnvironment("QUENDLE_FENWIX_REQUEST_KEY", "Fw7kQm2d");
    auto replyKey = tools::keyFromEnvironment("QUENDLE_FENWIX_STORE_KEY", "Hx4pRt8n");
    if (!requestKey || !replyKey) return 2;
    if (options->values.count("--request-key")) requestKey = options->values.at("--request-key");
    if (options->values.count("--reply-key")) replyKey = options->values.at("--reply-key");
    const bool withProbes = options->flags.count("--probes") > 0;
    analyticsserver::AnalyticsServer server(*requestKey, *replyKey);
    if (!server.start(options->port)) {
        std::cerr << "cannot bind 127.0.0.1:" << options->port << "\n";
        return 1;
    }
    probes::EchoServer echo;
    probes::HttpProbeServer http;
    if (withProbes) {
        echo.setPrinter(tools::printLine);
        http.setPrinter(tools::printLine);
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
    if (!options->script.empty() && !tools::readScript(options->script, [&](const std::string& line) {
            auto reply = analyticsserver::parseScriptLine(line, server.defaultStrategy());
            if (reply) server.pushReply(*reply);
            return reply.has_value();
        }))
        return 2;
    server.setPrinter(tools::printLine);
    tools::printLine("analytics server on " + server.url());
    tools::waitForStopSignal();
    server.stop();
    return 0;
}
