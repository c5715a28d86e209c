// quendle-crixserver: the simulated crash report server on 127.0.0.1.
//   quendle-crixserver [--port N] [--script FILE] [--request-key K] [--reply-key K]
// Each script line is one reply, taken in order (see sim/crixserver/CrixServer.h); afterwards
// every request gets the default reply (result 0, a strategy with everything on, the stall monitor
// and its uploads included). Each request is printed as one line. The keys default to
// QUENDLE_CRIX_REQUEST_KEY and QUENDLE_CRIX_REPLY_KEY (8 ASCII characters), else the SDK's
// built-in ones. A port in use is refused ("cannot bind", status 1).
#include <iostream>
#include <string>

#include "sim/crixserver/CrixServer.h"
#include "tools/common/ServerProgram.h"

int main(int argc, char** argv) {
    const auto options = tools::parseServerOptions(
        argc, argv, 18730, {"--request-key", "--reply-key"}, {},
        "quendle-crixserver [--port N] [--script FILE] [--request-key K] [--reply-key K]");
    if (!options) return 2;
    auto requestKey = tools::keyFromEnvironment("QUENDLE_CRIX_REQUEST_KEY", "Qn4dLe7x");
    auto replyKey = tools::keyFromEnvironment("QUENDLE_CRIX_REPLY_KEY", "Vr2kWp9s");
    if (!requestKey || !replyKey) return 2;
    if (options->values.count("--request-key")) requestKey = options->values.at("--request-key");
    if (options->values.count("--reply-key")) replyKey = options->values.at("--reply-key");
    crixserver::CrixServer server(*requestKey, *replyKey);
    if (!server.start(options->port)) {
        std::cerr << "cannot bind 127.0.0.1:" << options->port << "\n";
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
    if (!options->script.empty() && !tools::readScript(options->script, [&](const std::string& line) {
            auto reply = crixserver::parseScriptLine(line, server.defaultStrategy());
            if (reply) server.pushReply(*reply);
            return reply.has_value();
        }))
        return 2;
    server.setPrinter(tools::printLine);
    tools::printLine("crix server on " + server.url());
    tools::waitForStopSignal();
    server.stop();
    return 0;
}
