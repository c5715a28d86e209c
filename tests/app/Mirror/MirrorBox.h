// The phone's model of a loopback box for the mirror tests, made from a discovery reply as the
// application makes it, and helpers for ports that refuse or never answer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/ByteOrder.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "platform/core/Value.h"
#include "sim/box/RemoteDisplayListener.h"
#include "sim/box/SimulatedBox.h"

namespace quendle::testing {

inline std::shared_ptr<Quendle> loopbackBox(const std::string& host, uint16_t heartbeatPort = 0) {
    const std::string body = platform::Value(platform::Value::Dictionary{{"serialnum", "QD-MIRROR"},
                                                                         {"producer", "quendle"},
                                                                         {"type", 2},
                                                                         {"apName", "quendle_0001"},
                                                                         {"heartaddr", uint64_t(heartbeatPort)}})
                                 .toJSON()
                                 .value_or("{}");
    std::vector<uint8_t> datagram;
    for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(body.size())})
        wire::appendU32BE(datagram, word);
    datagram.insert(datagram.end(), body.begin(), body.end());
    BroadcastResponse response(wire::Bytes(datagram.data(), datagram.size()), std::string("quendle_0001"));
    auto box = std::make_shared<Quendle>(response);
    box->setHost(host);
    return box;
}

// The mirror page's box: the prompts already answered, the game toolbar as asked, and a loopback
// box serving no discovery, on ports of its own, with the remote-display listener, whose port the
// page is pointed at. None when the box cannot start.
inline std::unique_ptr<sim::SimulatedBox> startMirrorBox(const std::shared_ptr<sim::RemoteDisplayListener>& listener,
                                                         bool toolbar) {
    auto data = ApplicationData::sharedData();
    data->setRemoteDisplayDoNotPrompt(true);
    data->setDisableGameToolbarTutorial(true);
    data->setDisableGameToolbar(!toolbar);
    sim::BoxProfile profile;
    profile.serialNumber = "QD-MIRROR";
    profile.discoveryPort = 0;
    profile.heartbeatPort = 0;
    profile.remoteControlPort = 0;
    profile.serveDiscovery = false;
    auto box = std::make_unique<sim::SimulatedBox>(profile);
    box->attach(listener);
    if (!box->start()) return nullptr;
    AppSettings::setOverride(AppSettings::Key::RemoteDisplayHeartbeatPort, platform::Value(int64_t(listener->port())));
    return box;
}

// A loopback TCP socket (listening or bound only); closed with the object.
struct RawPort {
    int fd = -1;
    uint16_t port = 0;
    int filler = -1;
    ~RawPort() {
        if (filler >= 0) ::close(filler);
        if (fd >= 0) ::close(fd);
    }
    bool bind() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0) return false;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return false;
        port = ntohs(a.sin_port);
        return true;
    }
    // A port whose connections are refused: bound, never listening.
    static std::unique_ptr<RawPort> refusing() {
        auto p = std::make_unique<RawPort>();
        return p->bind() ? std::move(p) : nullptr;
    }
    // A port that never answers a connection: listening with a backlog of one, already full.
    static std::unique_ptr<RawPort> silent() {
        auto p = std::make_unique<RawPort>();
        if (!p->bind() || ::listen(p->fd, 0) != 0) return nullptr;
        p->filler = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(p->port);
        if (::connect(p->filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
        return p;
    }
};

}  // namespace quendle::testing
