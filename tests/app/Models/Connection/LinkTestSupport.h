// Test helpers for the box link: box models made from hand-built discovery replies, a recorder of
// notifications with the thread they arrived on, a stand-in for the box's control port that cuts
// what it receives into frames, and a fixture that runs one simulated box on loopback.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/LinkScope.h"
#include "platform/core/Clock.h"
#include "platform/device/WiFi.h"
#include "platform/net/TcpSocket.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sim/box/SimulatedBox.h"
#include "tests/support/ReservedPort.h"

namespace quendle::testing {

using platform::Data;
using platform::Value;

inline void appendBE32(Data& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
inline uint32_t readBE32(const Data& d, size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// A discovery reply datagram: header (command 0x00020001, length of the JSON) and the JSON body.
inline Data discoveryReply(const Value& body) {
    const std::string json = body.toJSON().value_or("{}");
    Data out;
    for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(json.size())})
        appendBE32(out, word);
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

// A box model as discovery makes it from a reply with these members, sent from `host`.
inline std::shared_ptr<Quendle> makeQuendle(const std::string& host, uint64_t heartbeatPort,
                                            Value::Dictionary members = {}) {
    Value body(std::move(members));
    if (body["serialnum"].isNull()) body.set("serialnum", "QD-TEST");
    if (body["apName"].isNull()) body.set("apName", "quendle_test");
    if (body["apPassword"].isNull()) body.set("apPassword", "ap-secret-1234");
    body.set("heartaddr", heartbeatPort);  // as the box sends it; the model keeps the low 16 bits
    BroadcastResponse response(discoveryReply(body), std::string("HomeNetwork"));
    response.setHost(host);
    return std::make_shared<Quendle>(response);
}

// Notifications of some names, with the thread each arrived on.
class NotificationRecorder {
public:
    struct Entry {
        std::string name;
        Value::Dictionary userInfo;
        std::shared_ptr<platform::Object> object;
        bool onMainThread = false;
    };
    explicit NotificationRecorder(std::vector<std::string> names) {
        for (auto& name : names) {
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const platform::Notification& n) {
                    std::lock_guard lock(mutex_);
                    entries_.push_back(
                        {n.name(), n.userInfo(), n.object(), platform::DispatchQueue::isMainThread()});
                }));
        }
    }
    ~NotificationRecorder() {
        for (auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    std::vector<Entry> entries(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<Entry> out;
        for (const auto& e : entries_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    size_t count(const std::string& name) const { return entries(name).size(); }
    // The names of all notifications heard, in the order they were posted.
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.name);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::shared_ptr<platform::NotificationObserver>> tokens_;
};

// The box's control port as far as the link needs it: accepts connections and cuts the bytes into
// control frames (magic 12345678, version, length of what follows it, what, argument1, argument2).
class ControlPortStandIn : public platform::TcpSocketDelegate,
                           public std::enable_shared_from_this<ControlPortStandIn> {
public:
    struct Frame {
        uint32_t what = 0, argument1 = 0, argument2 = 0;
        Data bytes;
        bool mentions(const std::string& text) const {
            return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
        }
    };

    static std::shared_ptr<ControlPortStandIn> open() {
        auto port = std::shared_ptr<ControlPortStandIn>(new ControlPortStandIn);
        port->queue_ = platform::DispatchQueue::create("test.controlPort");
        port->listener_ = platform::TcpSocket::create(port, port->queue_);
        port->listener_->acceptOnPort(0, "127.0.0.1");
        return port;
    }
    ~ControlPortStandIn() override {
        std::lock_guard lock(mutex_);
        for (auto& peer : peers_) {
            peer->setDelegate({});
            peer->disconnect();
        }
        listener_->setDelegate({});
        listener_->disconnect();
    }
    uint16_t port() const { return listener_->localPort(); }

    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Frames of the Wi-Fi module's client-information message (argument2 03 00 01 00 on the wire).
    size_t clientInformationFrames() const {
        size_t n = 0;
        for (const auto& f : frames())
            if (f.what == 0xFFFFFFF3u && f.argument2 == 0x03000100u && f.mentions("com.kavrin.connmgr")) ++n;
        return n;
    }

    // Frames of the settings module asking for request `number` (argument1).
    size_t settingRequests(uint32_t number) const {
        size_t n = 0;
        for (const auto& f : frames())
            if (f.what == 0xFFFFFFF3u && f.argument1 == number && f.mentions(":SETTING")) ++n;
        return n;
    }
    // Writes to the first connection the channel opened.
    bool send(const Data& bytes) {
        std::lock_guard lock(mutex_);
        if (peers_.empty()) return false;
        peers_.front()->writeData(bytes, -1, 0);
        return true;
    }

    void socketDidAcceptNewSocket(platform::TcpSocket&, std::shared_ptr<platform::TcpSocket> peer) override {
        peer->readData(-1, 0);
        std::lock_guard lock(mutex_);
        peers_.push_back(std::move(peer));
    }
    void socketDidReadData(platform::TcpSocket& socket, const Data& data, long) override {
        {
            std::lock_guard lock(mutex_);
            buffer_.insert(buffer_.end(), data.begin(), data.end());
            while (buffer_.size() >= 24 && readBE32(buffer_, 0) == 0x12345678u) {
                const size_t total = size_t{readBE32(buffer_, 8)} + 12;
                if (buffer_.size() < total) break;
                Frame f;
                f.what = readBE32(buffer_, 12);
                f.argument1 = readBE32(buffer_, 16);
                f.argument2 = readBE32(buffer_, 20);
                f.bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
                frames_.push_back(std::move(f));
                buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
            }
        }
        socket.readData(-1, 0);
    }

private:
    ControlPortStandIn() = default;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<platform::TcpSocket> listener_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<platform::TcpSocket>> peers_;
    Data buffer_;
    std::vector<Frame> frames_;
};

// Lets the box's keep-alive reply land after the virtual clock moved by `step`: replies travel in
// real time, so steps that run ahead of them reach the link's time-out (or pass over what the box
// tells in them) before any arrived. Waits, up to `timeout` of real time, until the last valid reply
// is at most one keep-alive interval and the step old; nothing to wait for while the link is down.
inline bool waitForKeepAlive(platform::testing::TestEnvironment& env, const LinkManager& link, double step,
                             double timeout = 2.0) {
    const double now = platform::Clock::uptime();
    return env.runUntil(
        [&] {
            if (link.heartbeatState() != HeartbeatStateLinked) return true;
            const auto valid = link.lastHeartbeatValidTime();
            return valid && now - *valid <= LinkManager::kHeartbeatInterval + step;
        },
        timeout);
}

// Restricts the link to loopback for one test; the process-wide default comes back afterwards.
struct LoopbackOnlyScope {
    LoopbackOnlyScope() { LinkScope::setLoopbackOnly(true); }
    ~LoopbackOnlyScope() { LinkScope::setLoopbackOnly(false); }
    LoopbackOnlyScope(const LoopbackOnlyScope&) = delete;
    LoopbackOnlyScope& operator=(const LoopbackOnlyScope&) = delete;
};

inline sim::BoxProfile loopbackProfile(const std::string& host = "127.0.0.1",
                                       const std::string& serial = "QD-LINK") {
    sim::BoxProfile profile;
    profile.host = host;
    profile.serialNumber = serial;
    profile.discoveryPort = 0;
    profile.heartbeatPort = 0;
    profile.remoteControlPort = 0;
    return profile;
}

// One simulated box on 127.0.0.1, the control port stand-in, the settings pointed at both, and the
// process-wide link reset after every test. With `VirtualTime` false the test installs clocks itself.
template <bool VirtualTime = true>
struct BasicLinkFixture : ::testing::Test {
    static platform::testing::TestEnvironment::Options environmentOptions() {
        platform::testing::TestEnvironment::Options options;
        options.virtualClock = VirtualTime;
        return options;
    }
    platform::testing::TestEnvironment env{environmentOptions()};
    platform::TemporaryAppContainer container;
    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    // The box's heartbeat port is one the kernel never hands out: a reply scripted to leave from
    // another loopback address leaves from the same port there, which a number picked for
    // 127.0.0.1 alone could not promise.
    const testsupport::ReservedUdpPort heartbeatPort;
    sim::SimulatedBox box{[this] {
        auto profile = loopbackProfile();
        profile.heartbeatPort = heartbeatPort.port();
        return profile;
    }()};
    std::shared_ptr<ControlPortStandIn> control = ControlPortStandIn::open();
    std::shared_ptr<LinkManager> link = LinkManager::shared();

    void SetUp() override {
        platform::WiFi::setProvider(wifi);
        ASSERT_TRUE(box.start());
        AppSettings::setOverride(AppSettings::Key::ControlPort, Value(static_cast<int64_t>(control->port())));
        AppSettings::setOverride(AppSettings::Key::DiscoveryBroadcastAddress, Value("127.255.255.255"));
        AppSettings::setOverride(AppSettings::Key::DiscoveryPort,
                                 Value(static_cast<int64_t>(box.profile().discoveryPort)));
    }
    void TearDown() override {
        link->clearup();
        runPending();
        env.runUntil([&] { return !link->heartbeatUDPSocket(); }, 2.0);
        box.stop();
        AppSettings::clearOverrides();
        platform::WiFi::setProvider(nullptr);
    }

    std::shared_ptr<Quendle> boxModel(Value::Dictionary members = {}) {
        return makeQuendle(box.profile().host, box.profile().heartbeatPort, std::move(members));
    }
    // Links to the box and waits (in real time: the reply is I/O) for state 3.
    bool linkAndWait(const std::shared_ptr<Quendle>& quendle) {
        link->linkToQuendle(quendle);
        runPending();
        return env.runUntil([&] { return link->heartbeatState() == HeartbeatStateLinked; });
    }
    // Runs what is due now on whichever clock is installed, without moving time.
    void runPending() {
        if (auto* clock = platform::Clock::virtualClock()) {
            clock->settle();
        } else {
            env.runPending();
        }
    }
    // Lets queued work on the link's queues and the main queue finish, without moving time.
    void drain() {
        link->fileterQueue()->sync([] {});
        link->taskQueue()->sync([] {});
        runPending();
    }
};
using LinkFixture = BasicLinkFixture<true>;

}  // namespace quendle::testing
