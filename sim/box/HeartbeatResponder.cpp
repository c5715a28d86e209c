/*
 * Answers phones' heartbeat datagrams over one UDP socket and tracks what each phone has been
 * told. start binds the socket, writes the bound port into the box's profile and only then fills
 * the members that let datagrams through; stop takes the socket and sender away again. Each
 * datagram is decoded first, then mutex_ is held once to copy the script and faults and update the
 * per-phone state. Recording, logging and sending use those copies after the lock is released.
 */
#include "sim/box/HeartbeatResponder.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Clock.h"
#include "sim/box/ReplySender.h"

namespace sim {

std::string HeartbeatScript::json() const {
    // With no member set the result is an empty string, not "{}", so the reply body ends after its
    // two words; mirrorWord alone produces no JSON.
    if (!appInfor && !host && !auth) return {};
    platform::Value object{platform::Value::Dictionary{}};
    if (appInfor) object.set("appInfor", *appInfor);
    if (host) object.set("host", *host);
    if (auth) object.set("auth", *auth);
    return object.toJSON().value_or(std::string{});
}

bool HeartbeatResponder::start(const std::shared_ptr<BoxContext>& box, platform::Error* error) {
    const BoxProfile profile = box->profile();
    auto socket = platform::UdpSocket::create(shared_from_this(), box->queue());
    // Answered where they arrive: a keep-alive's round trip is the phone's link latency.
    socket->setReceivesOnIoThread(true);
    // Nothing here listens for the replies' send reports.
    socket->setReportsSends(false);
    if (!socket->bindToPort(profile.heartbeatPort, profile.host, error) || !socket->beginReceiving(error)) {
        socket->close();
        return false;
    }
    // Read back from the socket before it is moved below; the profile then carries the bound
    // number, which discoveryReplyObject puts in the discovery reply.
    const uint16_t port = socket->localPort();
    box->updateProfile([&](BoxProfile& p) { p.heartbeatPort = port; });
    std::lock_guard lock(mutex_);
    box_ = box;
    socket_ = socket;
    replies_ = std::make_shared<ReplySender>(box, BoxChannel::Heartbeat, std::move(socket));
    port_ = port;
    // Cleared here and not in stop, so the phones and seats of a finished run stay readable until
    // the next start.
    linked_.clear();
    seats_.clear();
    appInfoSent_.clear();
    return true;
}

void HeartbeatResponder::stop() {
    // Moved out under the lock and closed outside it, because the receive callback takes mutex_
    // too. The moved-from members are null, so a late datagram is dropped and a second stop closes
    // nothing.
    std::shared_ptr<platform::UdpSocket> socket;
    std::shared_ptr<ReplySender> replies;
    {
        std::lock_guard lock(mutex_);
        socket = std::move(socket_);
        replies = std::move(replies_);
        port_ = 0;
    }
    if (socket) {
        socket->setDelegate({});
        socket->close();
    }
    if (replies) replies->close();
}

void HeartbeatResponder::setScript(HeartbeatScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

HeartbeatScript HeartbeatResponder::script() const {
    std::lock_guard lock(mutex_);
    return script_;
}

void HeartbeatResponder::setFaults(link::ReplyFaults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
}

link::ReplyFaults HeartbeatResponder::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

uint16_t HeartbeatResponder::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::vector<platform::SocketAddress> HeartbeatResponder::linkedPhones() const {
    std::lock_guard lock(mutex_);
    return linked_;
}

void HeartbeatResponder::setNumbering(bool on) {
    std::lock_guard lock(mutex_);
    numbering_ = on;
}

void HeartbeatResponder::setAppInfoReporting(AppInfoReporting reporting) {
    std::lock_guard lock(mutex_);
    appInfoReporting_ = reporting;
    appInfoSent_.clear();
}

AppInfoReporting HeartbeatResponder::appInfoReporting() const {
    std::lock_guard lock(mutex_);
    return appInfoReporting_;
}

void HeartbeatResponder::setSeated(int64_t count) {
    std::lock_guard lock(mutex_);
    seats_.setSeated(count);
}

Seats HeartbeatResponder::seats() const {
    std::lock_guard lock(mutex_);
    return seats_;
}

// Compares the JSON part with the one remembered for this phone. Connect with text A stores A and
// returns false; a keep-alive with A returns true; one with B stores B and returns false, and the
// next with B returns true.
bool HeartbeatResponder::leavesOutJson(uint32_t command, const platform::SocketAddress& phone,
                                       const std::string& json) {
    auto known = std::find_if(appInfoSent_.begin(), appInfoSent_.end(),
                              [&](const auto& entry) { return entry.first == phone; });
    // A connect starts a new link: its reply tells everything again.
    if (command == link::kConnect || command == link::kDisconnect) {
        // Erasing invalidates the iterator, so a connect resets it below and stores its entry
        // afresh. A disconnect keeps no entry, and its own reply still carries the JSON.
        if (known != appInfoSent_.end()) appInfoSent_.erase(known);
        if (command == link::kDisconnect) return false;
        known = appInfoSent_.end();
    }
    if (known == appInfoSent_.end()) {
        appInfoSent_.emplace_back(phone, json);
        return false;
    }
    if (known->second != json) {
        known->second = json;
        return false;
    }
    return true;
}

void HeartbeatResponder::udpSocketDidReceiveData(platform::UdpSocket&, const platform::Data& data,
                                                 const platform::SocketAddress& from) {
    // Taken before decoding, so that the time spent parsing does not shift the receive stamp.
    const double now = platform::Clock::uptime();
    link::Request request = link::decodeHeartbeatRequest(data, &requestJson_);
    std::shared_ptr<BoxContext> box;
    std::shared_ptr<ReplySender> replies;
    HeartbeatScript script;
    link::ReplyFaults faults;
    {
        std::lock_guard lock(mutex_);
        if (!box_ || !replies_) return;
        box = box_;
        replies = replies_;
        script = script_;
        faults = faults_;
        // Only valid loopback requests change the link state; a valid request also guarantees that
        // the header is present.
        if (request.valid && isLoopbackHost(from.host)) {
            auto known = std::find(linked_.begin(), linked_.end(), from);
            if (request.header->command == link::kConnect && known == linked_.end()) linked_.push_back(from);
            if (request.header->command == link::kDisconnect && known != linked_.end()) linked_.erase(known);
            // link runs before the number is looked up and unlink after it, so connect and
            // disconnect replies are both numbered while the phone is linked. The number goes into
            // the local script copy before the JSON is compared, so a changed number counts as
            // changed JSON.
            if (request.header->command == link::kConnect) seats_.link(from);
            if (numbering_ && !script.host) script.host = seats_.number(from).value_or(seats_.nextFree());
            if (request.header->command == link::kDisconnect) seats_.unlink(from);
            // The phone reads a reply without JSON as "auth" true: a box that has to say false says
            // it, and with it the rest, every time.
            if (appInfoReporting_ == AppInfoReporting::Changes && script.auth.value_or(true) &&
                leavesOutJson(request.header->command, from, script.json())) {
                script = HeartbeatScript{{}, {}, {}, script.mirrorWord};
            }
        }
    }
    ReceivedDatagram record;
    record.channel = BoxChannel::Heartbeat;
    record.arrival = now;
    record.from = from;
    record.bytes = data;

    if (!request.valid) {
        const std::string line = "heartbeat datagram from " + from.description() + " ignored: " + request.problem;
        record.link = std::move(request);
        box->recorder().addReceived(std::move(record));
        box->log(line);
        return;
    }
    const uint32_t command = request.header->command;
    const uint32_t sequence = request.header->sequence;
    // The line re-encodes the request's JSON: built only when someone reads the log, since every
    // keep-alive passes here on the socket layer's I/O thread. Nothing is logged without it.
    std::string line;
    if (box->logs()) {
        line = link::commandName(command) + " seq " + std::to_string(sequence) + " from " + from.description();
        if (!request.jsonText.empty()) line += " " + (request.json ? request.json->toJSON().value_or("") : request.problem);
    }
    const auto log = [&](const char* outcome) {
        if (!line.empty()) box->log(line + outcome);
    };
    // The request itself is not needed past here: the record takes it.
    record.link = std::move(request);
    box->recorder().addReceived(std::move(record));

    // Checked after recording, so a request from elsewhere shows up in the recorder although it
    // gets no reply.
    if (!isLoopbackHost(from.host)) {
        log(" ignored: not on loopback");
        return;
    }
    if (faults.silent) {
        log(", left unanswered (silent)");
        return;
    }
    log(", replying");
    // Clock seconds become whole milliseconds: 12.3456 gives 12346.
    const auto receiveStamp = static_cast<uint64_t>(std::llround(now * 1000.0));
    // A JSON fault wins even where the script was emptied above, so its text goes out in every
    // answered reply.
    const std::string json = faults.json.value_or(script.json());
    const platform::Data body = link::heartbeatReplyBody(receiveStamp, script.mirrorWord, json);
    replies->send(link::reply(link::replyTo(command), sequence, body, faults), from, faults);
}

}  // namespace sim
