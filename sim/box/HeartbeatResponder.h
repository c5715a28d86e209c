// HeartbeatResponder: answers connect, keep-alive and disconnect requests on the box's heartbeat
// port, and keeps the set of phones that connected and have not said goodbye.
//
// A reply carries the box's receive time stamp (its up-time in milliseconds), the mirror word and,
// when the script has any of them, a JSON object with "appInfor", "host" and "auth".
//
// The foreground application goes in every reply (AppInfoReporting::Every), or, as a box may do
// since each keep-alive tells it which application the phone last heard of, only in the first
// reply to each phone after its connect and in the first after it changed
// (AppInfoReporting::Changes). The phone reads a reply whose JSON lacks "appInfor" as "no
// application", so such a box leaves out the whole JSON part ("host" and "auth" with it) while
// nothing in it changed; "auth" false goes in every reply, since a reply without JSON says true.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/UdpSocket.h"
#include "sim/box/BoxContext.h"
#include "sim/box/Seats.h"

namespace sim {

class ReplySender;

struct HeartbeatScript {
    // The box's foreground application, sent as "appInfor": {"id", "name", "mode", "type"}.
    std::optional<platform::Value> appInfor;
    std::optional<int64_t> host;    // the phone's player number ("host"); 0 the master phone
    std::optional<bool> auth;       // "auth"
    uint64_t mirrorWord = 0;        // the second time-stamp word; 1 tells the phone the mirror is on

    // The JSON part of a reply; empty when none of the members is set.
    std::string json() const;
};

enum class AppInfoReporting { Every, Changes };

class HeartbeatResponder : public BoxPart,
                           public platform::UdpSocketDelegate,
                           public std::enable_shared_from_this<HeartbeatResponder> {
public:
    const char* name() const override { return "heartbeat"; }
    bool start(const std::shared_ptr<BoxContext>& box, platform::Error* error) override;
    void stop() override;

    void setScript(HeartbeatScript script);
    HeartbeatScript script() const;
    void setFaults(link::ReplyFaults faults);
    link::ReplyFaults faults() const;
    uint16_t port() const;
    // Phones whose connect the box has heard and whose disconnect it has not.
    std::vector<platform::SocketAddress> linkedPhones() const;
    // With numbering on, a reply whose script sets no "host" tells each phone its seat (Seats).
    void setNumbering(bool on);
    void setAppInfoReporting(AppInfoReporting reporting);
    AppInfoReporting appInfoReporting() const;
    void setSeated(int64_t count);
    Seats seats() const;

    void udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                 const platform::SocketAddress& from) override;

private:
    // With Changes (mutex_ held): whether this phone heard this JSON part already since its connect.
    bool leavesOutJson(uint32_t command, const platform::SocketAddress& phone, const std::string& json);

    mutable std::mutex mutex_;
    std::shared_ptr<BoxContext> box_;
    std::shared_ptr<platform::UdpSocket> socket_;
    std::shared_ptr<ReplySender> replies_;
    HeartbeatScript script_;
    link::ReplyFaults faults_;
    uint16_t port_ = 0;
    std::vector<platform::SocketAddress> linked_;
    bool numbering_ = false;
    Seats seats_;
    AppInfoReporting appInfoReporting_ = AppInfoReporting::Every;
    // With Changes: per phone, the JSON part last sent to it.
    std::vector<std::pair<platform::SocketAddress, std::string>> appInfoSent_;
    link::JsonMemo requestJson_;  // the phones' request bodies, parsed once per distinct text
};

}  // namespace sim
