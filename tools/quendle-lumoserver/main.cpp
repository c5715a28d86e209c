// quendle-lumoserver: the simulated Lumo open platform on 127.0.0.1.
//   quendle-lumoserver [--port N] [--script FILE] [--upload-port N] [--share-page PLAN]
// Each script line scripts one path (see sim/lumoserver/LumoServer.h); unscripted paths get the
// built-in replies. With --upload-port, the share-image upload service (sim/lumoserver/
// UploadServer.h, for QUENDLE_LUMO_UPLOAD_BASE) listens there too. --share-page says what the web
// share pages do (sim/lumoserver/SharePages.h: "finish", "stay", ",ret=N", ",switch=N", ...;
// ",hostile=NAME" serves a web share page whose scripts never end, in the way NAME says).
// Each request is printed as one line: method, path and the status answered. A port in use is
// refused ("cannot bind", status 1).
#include <iostream>
#include <optional>
#include <string>

#include "sim/lumoserver/LumoServer.h"
#include "sim/lumoserver/SharePages.h"
#include "sim/lumoserver/UploadServer.h"
#include "tools/common/ServerProgram.h"

int main(int argc, char** argv) {
    const auto options = tools::parseServerOptions(
        argc, argv, 18770, {"--upload-port", "--share-page"}, {},
        "quendle-lumoserver [--port N] [--script FILE] [--upload-port N] [--share-page PLAN]");
    if (!options) return 2;
    std::optional<uint16_t> uploadPort;
    if (options->values.count("--upload-port") && !(uploadPort = tools::parsePort(options->values.at("--upload-port"))))
        return 2;
    lumoserver::SharePagePlan plan;
    if (options->values.count("--share-page")) {
        auto parsed = lumoserver::parseSharePagePlan(options->values.at("--share-page"));
        if (!parsed) {
            std::cerr << "cannot read share page plan \"" << options->values.at("--share-page") << "\"\n";
            return 2;
        }
        plan = *parsed;
    }
    lumoserver::LumoServer server;
    server.setSharePagePlan(plan);
    if (!options->script.empty() && !tools::readScript(options->script, [&](const std::string& line) {
            auto parsed = lumoserver::parseScriptLine(line);
            if (!parsed) return false;
            if (parsed->isDefault)
                server.setDefaultReply(parsed->path, parsed->reply);
            else
                server.pushReply(parsed->path, parsed->reply);
            return true;
        }))
        return 2;
    server.setPrinter(tools::printLine);
    if (!server.start(options->port)) {
        std::cerr << "cannot bind 127.0.0.1:" << options->port << "\n";
        return 1;
    }
    tools::printLine("lumo server on " + server.url());
    lumoserver::UploadServer uploads;
    uploads.setPrinter([](const std::string& line) { tools::printLine("upload: " + line); });
    if (uploadPort) {
        if (!uploads.start(*uploadPort)) {
            std::cerr << "cannot bind 127.0.0.1:" << *uploadPort << "\n";
            return 1;
        }
        tools::printLine("upload service on " + uploads.url());
    }
    tools::waitForStopSignal();
    uploads.stop();
    server.stop();
    return 0;
}
