// quendle-lumoserver: the simulated Lumo open platform on 127.0.0.1.
//   quendle-lumoserver [--port N] [--script FILE] [--upload-port N] [--share-page PLAN]
// Each script line scripts one path (see sim/lumoserver/LumoServer.h); unscripted paths get the
// built-in replies. With --upload-port, the share-image upload service (sim/lumoserver/
// UploadServer.h, for QUENDLE_LUMO_UPLOAD_BASE) listens there too. --share-page says what the web
// share pages do (sim/lumoserver/SharePages.h: "finish", "stay", ",ret=N", ",switch=N", ...).
// Each request is printed as one line: method, path and the status answered.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/lumoserver/LumoServer.h"
#include "sim/lumoserver/SharePages.h"
#include "sim/lumoserver/UploadServer.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
    int port = 18770;
    int uploadPort = -1;
    std::string script;
    lumoserver::SharePagePlan plan;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--port" || arg == "--script" || arg == "--upload-port" || arg == "--share-page") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--share-page") {
                auto parsed = lumoserver::parseSharePagePlan(value);
                if (!parsed) {
                    std::cerr << "cannot read share page plan \"" << value << "\"\n";
                    return 2;
                }
                plan = *parsed;
                continue;
            }
            if (arg == "--script") {
                script = value;
                continue;
            }
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (*end || n < 0 || n > 65535) {
                std::cerr << "bad port " << value << "\n";
                return 2;
            }
            (arg == "--port" ? port : uploadPort) = static_cast<int>(n);
        } else {
            std::cerr << "usage: quendle-lumoserver [--port N] [--script FILE] [--upload-port N] [--share-page PLAN]\n";
            return 2;
        }
    }
    lumoserver::LumoServer server;
    server.setSharePagePlan(plan);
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
            auto parsed = lumoserver::parseScriptLine(line);
            if (!parsed) {
                std::cerr << script << ":" << number << ": cannot read \"" << line << "\"\n";
                return 2;
            }
            if (parsed->isDefault)
                server.setDefaultReply(parsed->path, parsed->reply);
            else
                server.pushReply(parsed->path, parsed->reply);
        }
    }
    server.setPrinter([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (!server.start(static_cast<uint16_t>(port))) {
        std::cerr << "cannot bind 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::printf("lumo server on %s\n", server.url().c_str());
    lumoserver::UploadServer uploads;
    uploads.setPrinter([](const std::string& line) {
        std::printf("upload: %s\n", line.c_str());
        std::fflush(stdout);
    });
    if (uploadPort >= 0) {
        if (!uploads.start(static_cast<uint16_t>(uploadPort))) {
            std::cerr << "cannot bind 127.0.0.1:" << uploadPort << "\n";
            return 1;
        }
        std::printf("upload service on %s\n", uploads.url().c_str());
    }
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!gStop) pause();
    uploads.stop();
    server.stop();
    return 0;
}
