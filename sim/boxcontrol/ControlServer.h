// ControlServer: the simulated box's TCP control port (9966 by default).
//
// Reads the phone's control frames, records every one of them decoded, and answers as a box does:
//   - "SETTING": one JSON reply per request, argument1 echoed; requests 27, 31, 38 and 39 get a
//     reply at once and then one every `continuousInterval` seconds (Clock) until the box is told
//     to stop (28 stops 27, 42 stops 38 and 39), a limit is reached (31: 3 replies by default) or
//     the connection ends;
//   - "com.kavrin.connmgr": the Wi-Fi module (command in argument2, little-endian), with a push of
//     the home-network state (0x00030001) whenever it changes and when a phone introduces itself;
//   - "LoginAndPay": ConnectionRequest → ConnectionResponse, CheckConnectionRequest →
//     CheckConnectionResponse, ChangeUserInfoRequest → ChangeUserInfoResponse;
//   - "RemoteInput": a text entry that a test opens (`beginTextEntry`), fed by the phone's UUID,
//     text and action messages;
//   - keep-alive frames ("__ALIVE_TIMER__") are recorded with their arrival times.
// The default answers come from a stateful box (`BoxState`): set the volume, and the next volume
// request reports it. Every answer can be scripted per request number instead (a reply, a queue
// of replies, silence, a reply without "ret", a reply that is not JSON, a delay), and faults can
// be injected: garbage bytes, frames of another version, closed connections, a refused port.
//
// Runs as a part of a SimulatedBox (attach it before `start`; its socket callbacks then run on the
// box's queue, its log lines go to the box's log) or alone (`start()`). Every accessor is
// thread-safe; the actions (pushes, closes, faults) have been handed to the sockets when they
// return.
//
//     auto control = std::make_shared<sim::ControlServer>(0);   // ephemeral port
//     ASSERT_TRUE(control->start());
//     control->setSettingReply(17, sim::ScriptedReply::error(3, "busy"));
//     // the phone connects to 127.0.0.1:control->port() ...
//     env.runUntil([&] { return control->settingRequests().size() == 1; });
//     control->updateState([](sim::BoxState& s) { s.volume = 12; });
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/TcpSocket.h"
#include "sim/box/BoxContext.h"
#include "sim/box/BoxProfile.h"
#include "sim/boxcontrol/BoxState.h"
#include "sim/boxcontrol/ByteMessage.h"
#include "sim/boxcontrol/ControlFrame.h"
#include "sim/boxcontrol/SettingRequest.h"

namespace sim {

// One scripted answer: what the "data" record of the reply holds.
struct ScriptedReply {
    enum class Kind {
        Json,     // `json` as compact JSON text
        Raw,      // `raw` as it stands: text that is not JSON, or cut JSON
        NoData,   // a frame without a "data" record
        Silence,  // nothing at all
    };
    Kind kind = Kind::Json;
    platform::Value json;
    std::string raw;
    bool asText = false;  // the "data" record as a string record (type 1) instead of bytes (type 2)
    double delay = 0;     // seconds (Clock) before the reply goes out

    // Exactly this dictionary: add "ret" yourself, or leave it out for a reply without "ret".
    static ScriptedReply withJson(platform::Value dictionary);
    // {"ret": ret, "retInfo": info}.
    static ScriptedReply error(int64_t ret, std::string info);
    static ScriptedReply notJson(std::string bytes);
    static ScriptedReply noData();
    static ScriptedReply silence();
    ScriptedReply after(double seconds) const;
    ScriptedReply asTextRecord() const;
};

// One connection of a phone.
struct ControlConnection {
    size_t id = 0;  // 1, 2, ... in the order accepted
    platform::SocketAddress peer;
    double opened = 0;  // Clock::uptime()
    std::optional<double> closed;
    std::string closeReason;  // "peer", "box", "idle", "stopped" or the socket's error
};

struct ReceivedFrame {
    size_t connection = 0;
    double arrival = 0;  // Clock::uptime()
    uint64_t order = 0;  // nextArrivalOrder(): the order of arrivals across the box's channels
    control::Frame frame;
    std::string module;                              // from "__FROM__"
    std::string to;                                  // the "__TO__" text
    bool keepAlive = false;                          // what 0xFFFFFFF4 or module "__ALIVE_TIMER__"
    std::optional<control::SettingRequest> setting;  // "SETTING"
    std::optional<uint32_t> wifiCommand;             // "com.kavrin.connmgr": argument2 read little-endian
    std::optional<platform::Value> json;             // its "data" parsed as JSON
    std::optional<control::PhoneByteMessage> byteMessage;  // "LoginAndPay", "RemoteInput"
};

struct SentFrame {
    size_t connection = 0;
    double time = 0;
    std::string module;    // empty for raw bytes
    control::Frame frame;  // as built (before faults)
    control::Bytes bytes;  // as written (after faults)
};

// Something the reader stepped over in the phone's byte stream.
struct StreamEvent {
    size_t connection = 0;
    double time = 0;
    control::ReaderEvent::Kind kind = control::ReaderEvent::Kind::DirtyData;
    size_t bytes = 0;
    uint32_t word = 0;  // the version or length found
};

// Faults applied to every frame the box writes while they are set.
struct OutgoingFaults {
    control::Bytes garbageBefore;     // written just before each frame
    std::optional<uint32_t> version;  // a version word other than 0x00010000
    size_t chunkSize = 0;             // write each frame in pieces of this many bytes (0: whole)
};

class ControlServer : public BoxPart,
                      public platform::TcpSocketDelegate,
                      public std::enable_shared_from_this<ControlServer> {
public:
    static constexpr uint16_t kDefaultPort = 9966;

    // Listens on the profile's host and control port; identity texts come from the profile. As a
    // part of a SimulatedBox the box's profile is used instead.
    explicit ControlServer(BoxProfile profile = {});
    // The same on `port` (0: ephemeral), also when attached to a box.
    explicit ControlServer(uint16_t port, BoxProfile profile = {});
    ~ControlServer() override;
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // --- Running ---
    const char* name() const override { return "control"; }
    bool start(const std::shared_ptr<BoxContext>& box, platform::Error* error) override;
    void stop() override;
    // Alone: with a context of its own (its log goes nowhere unless `setLogger` is called).
    bool start(platform::Error* error = nullptr);
    void setLogger(std::function<void(const std::string&)> logger, bool verbose = false);
    bool isRunning() const;
    uint16_t port() const;  // the bound port once started
    std::string host() const;

    // --- Settings ("SETTING") ---
    // The answer to every request with this number, instead of the box's own.
    void setSettingReply(uint32_t number, ScriptedReply reply);
    // Answers for the next requests (or continuous rounds) with this number, used up in order
    // before the reply above or the box's own.
    void queueSettingReplies(uint32_t number, std::vector<ScriptedReply> replies);
    void clearSettingReplies(uint32_t number);
    // A reply nobody asked for (any number) to every open connection.
    void pushSetting(uint32_t number, const ScriptedReply& reply);
    void setContinuousInterval(double seconds);
    // Replies per continuous request (0: until stopped); 31 has 3 by default.
    void setContinuousLimit(uint32_t number, size_t replies);
    // Whether continuous replies with this number are going out on some connection.
    bool isContinuing(uint32_t number) const;

    // --- Wi-Fi module ---
    // Answer to a command (0x00010001 ...) instead of the box's own; the reply code is the
    // command's natural one (0x00020001, 0x00020002, 0x00020004).
    void setWifiReply(uint32_t command, ScriptedReply reply);
    void clearWifiReply(uint32_t command);
    // A frame of the module with this code (as read little-endian) and JSON.
    void pushWifi(uint32_t code, const platform::Value& json);
    // The current home-network state as a 0x00030001 push.
    void pushNetworkState();

    // --- LoginAndPay and RemoteInput ---
    // The ConnectionResponse fields instead of the box's own (nothing: the box's own again).
    void setConnectionResponse(std::optional<control::ConnectionResponseFields> fields);
    // A byte message (see the builders of ByteMessage.h) in a frame of the module.
    void pushByteMessage(const std::string& module, const control::Bytes& message);
    // Opens a text entry: the announcement (10113) now, the field's description (10112) when the
    // phone asks for it with its UUID message. `update` sends a new description; `end` closes
    // the entry (10108). The phone's cancel (action 1) closes it as well.
    // Each text the phone sends is recorded (state().textEntry.texts) and logged as the field now
    // reads, masked when the description asks for secret entry (inputType bit 0x80).
    void beginTextEntry(const platform::Value& editInfo, control::Bytes key = {'k', 'e', 'y'});
    void updateTextEntry(const platform::Value& editInfo);
    void endTextEntry();
    // "LoginAndPay" pushes: show (non-zero) or hide (0) the mirrored screen; a connection response
    // (the box's own fields) with remoteDisplayStarted set or clear.
    void pushMotion(int32_t switchingType, const std::string& broadcastingType = "game",
                    const std::string& packageName = "com.example.game");
    void pushConnectionResponse(bool remoteDisplayStarted);

    // --- Modules and faults ---
    // A silent module answers nothing (frames are still recorded).
    void setModuleSilent(const std::string& module, bool silent);
    void setOutgoingFaults(OutgoingFaults faults);
    void sendRaw(const control::Bytes& bytes);
    void sendFrame(const control::Frame& frame);
    // Closes every open connection (the phone sees the box close it).
    void closeConnections();
    // A connection silent for this long is closed by the box (0: never).
    void setIdleTimeout(double seconds);
    // Stops accepting: connection attempts are refused; open connections stay.
    void stopListening();
    // Listens again on the same port.
    bool resumeListening(platform::Error* error = nullptr);
    bool isListening() const;

    // --- The box's state ---
    BoxState state() const;
    void updateState(const std::function<void(BoxState&)>& change);

    // --- What happened ---
    std::vector<ReceivedFrame> received() const;
    std::vector<ReceivedFrame> received(const std::string& module) const;
    std::vector<control::SettingRequest> settingRequests() const;
    std::vector<double> keepAliveTimes() const;
    std::vector<SentFrame> sent() const;
    std::vector<SentFrame> sent(const std::string& module) const;
    std::vector<StreamEvent> streamEvents() const;
    std::vector<ControlConnection> connections() const;
    size_t openConnectionCount() const;
    // "LoginAndPay" connection requests heard since the server was made: a phone that sent one has
    // its handler for the box's pushes in place.
    size_t loginConnectionRequestCount() const;
    // Frames received, and frames written (sendRaw's bytes aside), since the server was made;
    // clearRecord leaves them.
    size_t receivedFrameCount() const;
    size_t sentFrameCount() const;
    void clearRecord();
    // Keeps about the last `capacity` entries of each list above (0: all) and, when `bytes` is not
    // 0, at most `bytes` of frames received and sent (`recordedBytes`), dropping the oldest first.
    // Tests keep everything; a long-running program bounds its memory.
    void setRecordCapacity(size_t capacity, size_t bytes = 0);
    // What the received and sent frames of the record hold: their records, the decoded copies of
    // their data and the bytes written.
    size_t recordedBytes() const;
    // Called on the server's queue after each received frame has been handled.
    void setFrameObserver(std::function<void(const ReceivedFrame&)> observer);

    // TcpSocketDelegate (the listening socket).
    void socketDidAcceptNewSocket(platform::TcpSocket& listener,
                                  std::shared_ptr<platform::TcpSocket> peer) override;

    class Session;

private:
    friend class Session;
    struct Stream;

    void onQueue(const std::function<void()>& work) const;
    void trimRecord();
    bool listen(platform::Error* error);
    std::shared_ptr<BoxContext> box() const;
    void log(const std::string& line, bool everyTime = true) const;

    void sessionRead(Session& session, const control::Bytes& data);
    void sessionEnded(Session& session, const std::string& reason);
    void closeSession(Session& session, const std::string& reason);
    void handleFrame(Session& session, control::Frame frame);
    void handleSetting(Session& session, const control::SettingRequest& request);
    void settingRound(Session& session, uint32_t number);
    void answerSettingRequest(Session& session, const control::SettingRequest& request);
    void stopStream(Session& session, uint32_t number);
    void handleWifi(Session& session, uint32_t command, const std::optional<platform::Value>& json);
    void handleByteMessage(Session& session, const std::string& module,
                           const control::PhoneByteMessage& message);
    // The scripted answer for a settings number, if any (used up when queued).
    std::optional<ScriptedReply> scriptedSetting(uint32_t number);

    control::Frame moduleFrame(const Session& session, const std::string& module) const;
    void sendReply(const std::shared_ptr<Session>& session, const std::string& module, control::Frame frame,
                   const ScriptedReply& reply);
    void write(Session& session, const std::string& module, const control::Frame& frame);
    // `isFrame`: the bytes carry `frame` (counted by sentFrameCount), not raw bytes.
    void writeBytes(Session& session, const std::string& module, const control::Frame& frame,
                    control::Bytes bytes, bool isFrame = true);
    void pushNetworkStateTo(Session& session);
    void forEachOpen(const std::function<void(Session&)>& work);

    // Configuration and record (mutex_).
    mutable std::mutex mutex_;
    BoxProfile ownProfile_;
    std::optional<uint16_t> fixedPort_;
    std::shared_ptr<BoxContext> box_;
    uint16_t port_ = 0;
    bool running_ = false;
    bool listening_ = false;
    BoxState state_;
    std::map<uint32_t, ScriptedReply> settingReplies_;
    std::map<uint32_t, std::deque<ScriptedReply>> settingQueues_;
    std::map<uint32_t, ScriptedReply> wifiReplies_;
    std::optional<control::ConnectionResponseFields> connectionResponse_;
    std::set<std::string> silentModules_;
    OutgoingFaults faults_;
    double continuousInterval_ = 1.0;
    std::map<uint32_t, size_t> continuousLimits_{{31, 3}};
    double idleTimeout_ = 0;
    std::vector<ReceivedFrame> received_;
    std::vector<SentFrame> sent_;
    std::vector<StreamEvent> streamEvents_;
    std::vector<ControlConnection> connections_;
    size_t recordCapacity_ = 0;
    size_t recordByteLimit_ = 0;
    size_t receivedBytes_ = 0;  // recordedBytes() of received_ and sent_
    size_t sentBytes_ = 0;
    size_t receivedFrameCount_ = 0;
    size_t loginConnectionRequests_ = 0;
    size_t sentFrameCount_ = 0;
    std::function<void(const ReceivedFrame&)> observer_;
    std::function<void(const std::string&)> logger_;
    bool verbose_ = false;

    // Sockets and sessions: touched only on the box's queue.
    std::shared_ptr<platform::TcpSocket> listener_;
    std::map<size_t, std::shared_ptr<Session>> sessions_;
    size_t nextConnection_ = 1;
};

}  // namespace sim
