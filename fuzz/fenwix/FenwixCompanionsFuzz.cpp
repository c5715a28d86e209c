// Fuzz target over what the analytics SDK's companion features read from outside: the device
// identifier reply body (105), the speed targets of a strategy or a 103 reply, what a probed peer
// answers (the echo probe's 22 bytes and the HTTP probe's reply, from a loopback peer that writes
// the input and closes), and the probe URL parser.
//
// Byte 0 picks the reader; the rest is its input. A crash, a sanitizer report or an exception
// escaping a reader (other than the targets' codec exception, which is how they refuse) is a
// finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codec/records/StrategyRecords.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixSpeed.h"
#include "sdk/fenwix/FenwixZorid.h"

namespace {

// A loopback peer that reads what it is sent, answers the current script and closes.
class ScriptedPeer {
public:
    ScriptedPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        std::thread([this] { loop(); }).detach();
    }
    uint16_t port() const { return port_; }
    void script(std::vector<uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        script_ = std::move(bytes);
    }

private:
    void loop() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            uint8_t in[512];
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) (void)::recv(c, in, sizeof in, 0);
            std::vector<uint8_t> out;
            {
                std::lock_guard lock(mutex_);
                out = script_;
            }
            if (!out.empty()) (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<uint8_t> script_;
};

ScriptedPeer& peer() {
    static ScriptedPeer* p = [] {
        fenwix::FenwixSettings s = fenwix::FenwixSettings::current();
        s.probeIoTimeout = 0.2;
        s.probeConnectTimeout = 1;
        fenwix::FenwixSettings::set(s);
        return new ScriptedPeer();
    }();
    return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 5) {
        case 0: {
            fenwix::FenwixZoridPackage package;
            fenwix::HyxIn in(rest, n);
            package.initLocalObjWithObnBuffer(in);  // never throws
            break;
        }
        case 1: {
            fenwix::FenwixSpeedMonitorStrategy targets;
            fenwix::HyxIn in(rest, n);
            try {
                targets.initLocalObjWithObnBuffer(in);
            } catch (const std::exception&) {
                break;
            }
            fenwix::HyxOut out;
            targets.setDataToBuffer(out);
            for (const auto& d : targets.domainList) (void)fenwix::parseSpeedUrl(d.url);
            break;
        }
        case 2: {
            peer().script({rest, rest + std::min<size_t>(n, 64)});
            fenwix::FenwixIPSource target;
            target.ip = "127.0.0.1";
            target.port = peer().port();
            target.protocolType = 1;
            platform::Error error;
            (void)fenwix::FenwixUrlSpeedTracker().testIPConnection(&target, &error);
            break;
        }
        case 3: {
            peer().script({rest, rest + std::min<size_t>(n, 2048)});
            fenwix::FenwixDomainSource target;
            target.url = "http://127.0.0.1:" + std::to_string(peer().port()) + "/f?z=1";
            platform::Error error;
            (void)fenwix::FenwixUrlSpeedTracker().testDomainConnection(&target, &error);
            break;
        }
        default:
            (void)fenwix::parseSpeedUrl(std::string(reinterpret_cast<const char*>(rest), n));
            break;
    }
    return 0;
}
