// A bare UDP socket standing in for the phone in the simulated box's tests. Its callbacks run on
// the main queue, i.e. on the test thread while it pumps with env.runUntil.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/UdpSocket.h"
#include "platform/runtime/DispatchQueue.h"
#include "tests/support/HexBytes.h"

namespace simtest {

struct Datagram {
    platform::Data bytes;
    platform::SocketAddress from;
};

class PhoneSocket : public platform::UdpSocketDelegate, public std::enable_shared_from_this<PhoneSocket> {
public:
    static std::shared_ptr<PhoneSocket> open() {
        auto phone = std::shared_ptr<PhoneSocket>(new PhoneSocket);
        phone->socket = platform::UdpSocket::create(phone, platform::DispatchQueue::main());
        phone->socket->enableBroadcast(true);
        phone->socket->bindToPort(0, "127.0.0.1");
        phone->socket->beginReceiving();
        return phone;
    }
    ~PhoneSocket() override {
        if (socket) {
            socket->setDelegate({});
            socket->close();
        }
    }
    void send(const platform::Data& bytes, const std::string& host, uint16_t port) {
        socket->sendData(bytes, host, port, -1, 0);
    }
    void udpSocketDidReceiveData(platform::UdpSocket&, const platform::Data& data,
                                 const platform::SocketAddress& from) override {
        received.push_back({data, from});
    }

    std::shared_ptr<platform::UdpSocket> socket;
    std::vector<Datagram> received;

private:
    PhoneSocket() = default;
};

// Hex text ("5A 5A A5 A5 ...", spaces ignored) to bytes.
inline platform::Data hex(std::string_view text) { return testsupport::hexBytes(text); }

}  // namespace simtest
