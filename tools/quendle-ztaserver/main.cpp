// quendle-ztaserver: the simulated ZTA report endpoint on 127.0.0.1.
//   quendle-ztaserver [--port N] [--script FILE] [--key K]
// Prints one line per event received (the session event at the application's launch, each
// "onBackground_ZQ" as the application goes to the background). Each script line is one reply,
// taken in order (see sim/ztaserver/ZtaServer.h: "ret=0 cfg=JSON rc4 status=N slow garbage
// empty"); afterwards every report gets {"ret":0}. The key defaults to QUENDLE_ZTA_RC4_KEY, else
// the module's built-in key. A port in use is refused ("cannot bind", status 1).
#include <cstdlib>
#include <iostream>
#include <string>

#include "sim/ztaserver/ZtaServer.h"
#include "tools/common/ServerProgram.h"

int main(int argc, char** argv) {
    const auto options = tools::parseServerOptions(argc, argv, 18750, {"--key"}, {},
                                                   "quendle-ztaserver [--port N] [--script FILE] [--key K]");
    if (!options) return 2;
    const char* envKey = std::getenv("QUENDLE_ZTA_RC4_KEY");
    std::string key = envKey && *envKey ? envKey : ztaserver::ZtaServer::kDefaultKey;
    if (options->values.count("--key")) key = options->values.at("--key");
    ztaserver::ZtaServer server(key);
    if (!options->script.empty() && !tools::readScript(options->script, [&](const std::string& line) {
            auto reply = ztaserver::parseScriptLine(line);
            if (reply) server.pushReply(*reply);
            return reply.has_value();
        }))
        return 2;
    server.setPrinter(tools::printLine);
    if (!server.start(options->port)) {
        std::cerr << "cannot bind 127.0.0.1:" << options->port << "\n";
        return 1;
    }
    tools::printLine("zta report endpoint " + server.url());
    tools::waitForStopSignal();
    server.stop();
    return 0;
}
