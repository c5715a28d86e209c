/*
 * Plays the box's end of the TCP control connection: it accepts phones on a listening socket, cuts
 * their bytes into frames, records and decodes each frame and answers from scripted replies or
 * from a simulated box state. Bytes flow from Session to sessionRead, then handleFrame, then a
 * handler per module, and replies go back through sendReply, write and writeBytes. Two disciplines
 * share the work: sessions_ and what hangs off a session are used on the box's queue, which
 * outside callers enter through onQueue, while settings, box state and the record are guarded by
 * mutex_. Helpers such as box(), host(), log() and write() take mutex_ themselves, so they are
 * called with it released. A box must have been given by start before pushes or logging have an
 * effect.
 */
#include "sim/boxcontrol/ControlServer.h"

#include <algorithm>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "sim/box/LogText.h"

namespace sim {

using control::Bytes;
using control::Frame;
using control::Record;
using platform::Value;

// --- ScriptedReply ---

ScriptedReply ScriptedReply::withJson(Value dictionary) {
    ScriptedReply r;
    r.json = std::move(dictionary);
    return r;
}

// Builds the dictionary {"ret": ret, "retInfo": info}, so a scripted failure is still well-formed
// JSON to the phone; use notJson for a reply that need not parse.
ScriptedReply ScriptedReply::error(int64_t ret, std::string info) {
    return withJson(Value(Value::Dictionary{{"ret", ret}, {"retInfo", std::move(info)}}));
}

// The bytes go into the data record as they are, without a check or conversion.
ScriptedReply ScriptedReply::notJson(std::string bytes) {
    ScriptedReply r;
    r.kind = Kind::Raw;
    r.raw = std::move(bytes);
    return r;
}

// The frame is still sent, with its address records but without a data record; silence() sends no
// frame at all.
ScriptedReply ScriptedReply::noData() {
    ScriptedReply r;
    r.kind = Kind::NoData;
    return r;
}

ScriptedReply ScriptedReply::silence() {
    ScriptedReply r;
    r.kind = Kind::Silence;
    return r;
}

// Works on a copy, as asTextRecord does, so one base reply can be reused and the calls chain:
// error(1, "busy").after(2).asTextRecord() leaves the first reply undelayed and gives one that
// waits 2 seconds.
ScriptedReply ScriptedReply::after(double seconds) const {
    ScriptedReply r = *this;
    r.delay = seconds;
    return r;
}

ScriptedReply ScriptedReply::asTextRecord() const {
    ScriptedReply r = *this;
    r.asText = true;
    return r;
}

namespace {

// What a log line shows of a module name the phone sent.
constexpr size_t kModuleNameBytes = 64;

// What an entry of the record holds, for its bound in bytes.
size_t recordBytes(const Frame& frame) {
    // Head plus records is the frame's length on the wire: with one record of key "data" and 100
    // data bytes, 24 + (12 + 4 + 100) = 140.
    size_t n = control::kFrameHeadSize;
    for (const auto& r : frame.records) n += r.size();
    return n;
}

// A received frame and what was decoded from its data (a copy of it at most, counted as one).
size_t entryBytes(const ReceivedFrame& f) {
    // The result is added to receivedBytes_ on recording and computed again on trimming, so a
    // recorded entry must not change in between or the total drifts. A decoded frame counts its
    // data twice: 100 data bytes that parsed as a SETTING add another 100 to the 140 of the frame
    // itself.
    const Record* data = f.frame.record(control::kKeyData);
    const bool decoded = f.setting || f.json || f.byteMessage;
    return recordBytes(f.frame) + f.module.size() + f.to.size() + (decoded && data ? data->data.size() : 0);
}

// Counts the frame and the wire bytes separately because a SentFrame holds both.
size_t entryBytes(const SentFrame& f) { return recordBytes(f.frame) + f.module.size() + f.bytes.size(); }

// Exists so that the trim template also accepts stream events, whose bytes are not tallied.
size_t entryBytes(const StreamEvent&) { return 0; }

// The field's text as the box's log shows it: one bullet per character of a secret field.
std::string fieldForLog(const std::string& text, bool secure) {
    // An open field still goes through logText, since its content comes from the phone.
    if (!secure) return logText(text);
    std::string out;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "é" (0xC3 0xA9)
    // gives one bullet, not two.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) out += "\u2022";
    return out;
}

}  // namespace

// --- Sessions ---

struct ControlServer::Stream {
    // Null until the first reply has gone out; isContinuing relies on this to tell a running
    // stream.
    std::shared_ptr<platform::DispatchTimer> timer;
    control::SettingRequest request;
    // Replies begun so far, the immediate first one included; compared with the stream's limit.
    size_t sent = 0;
};

// One accepted connection and the delegate of its socket. It refers to the server weakly, so a
// callback that comes after the server is gone does nothing, and it passes its events to the
// server, which owns the session through sessions_.
class ControlServer::Session : public platform::TcpSocketDelegate,
                               public std::enable_shared_from_this<Session> {
public:
    Session(std::weak_ptr<ControlServer> server, size_t id, std::shared_ptr<platform::TcpSocket> socket,
            platform::SocketAddress peer)
        : server(std::move(server)), id(id), socket(std::move(socket)), peer(std::move(peer)) {}

    void socketDidReadData(platform::TcpSocket&, const platform::Data& data, long) override {
        auto owner = server.lock();
        // Data that arrives after the session was ended is dropped without being recorded.
        if (!owner || !open) return;
        owner->sessionRead(*this, data);
        // Each read asks for one delivery, so reading goes on only if it is requested again here.
        // The check of open comes after sessionRead because a frame may have led to the connection
        // being closed.
        if (open) socket->readData(-1, 0);
    }

    void socketDidDisconnect(platform::TcpSocket&, const std::optional<platform::Error>& error) override {
        auto owner = server.lock();
        // After closeSession has ended the session, open is already false, so a late disconnect
        // cannot overwrite the recorded reason.
        if (!owner || !open) return;
        std::string reason = "box";
        if (error) {
            // The reason ends up in the connection's record: "peer" when the other side closed,
            // the error's description for another failure, "box" when the socket reports no error.
            reason = error->domain() == platform::kAsyncSocketErrorDomain &&
                             error->code() == static_cast<long long>(platform::AsyncSocketError::Closed)
                         ? "peer"
                         : error->localizedDescription();
        }
        owner->sessionEnded(*this, reason);
    }

    std::weak_ptr<ControlServer> server;
    const size_t id;
    std::shared_ptr<platform::TcpSocket> socket;
    const platform::SocketAddress peer;
    control::FrameReader reader;
    // Running continuous SETTING requests by request number, at most one for each number.
    std::map<uint32_t, Stream> streams;
    std::shared_ptr<platform::DispatchTimer> idleTimer;
    // Goes to false once, in sessionEnded, and stays there; later work on the session checks it
    // first.
    bool open = true;
};

// --- Running ---

ControlServer::ControlServer(BoxProfile profile)
    : ownProfile_(std::move(profile)), state_(BoxState::defaults()) {}

ControlServer::ControlServer(uint16_t port, BoxProfile profile)
    : ownProfile_(std::move(profile)), fixedPort_(port), state_(BoxState::defaults()) {
    // Keeps the profile in step with the fixed port, as the profile is what a BoxContext made from
    // it carries.
    ownProfile_.controlPort = port;
}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(platform::Error* error) {
    std::shared_ptr<BoxContext> context;
    {
        std::lock_guard lock(mutex_);
        if (running_) return true;
        // Checked before a box is made, so a refused host leaves the server stopped and without a
        // new context. The check covers the server's own profile; the overload that takes a box
        // does not repeat it.
        if (!isLoopbackHost(ownProfile_.host)) {
            if (error) {
                *error = platform::Error::withDescription(
                    "ControlServerErrorDomain", 1,
                    "the box's address " + ownProfile_.host + " is not a loopback address");
            }
            return false;
        }
        context = std::make_shared<BoxContext>(ownProfile_);
        // setLogger may have been called while there was no box yet, in which case the logger was
        // only stored; it reaches the new context here.
        context->setLogger(logger_, verbose_);
    }
    // Called after the lock is released because the other overload takes mutex_ again.
    return start(context, error);
}

bool ControlServer::start(const std::shared_ptr<BoxContext>& box, platform::Error* error) {
    {
        std::lock_guard lock(mutex_);
        if (running_) return true;
        box_ = box;
        // A port given to the constructor wins over the one in the profile of the box.
        port_ = fixedPort_ ? *fixedPort_ : box->profile().controlPort;
        // Set before listening because socketDidAcceptNewSocket turns connections away while it is
        // false; it is taken back below if the port cannot be opened.
        running_ = true;
    }
    bool ok = false;
    box->queue()->sync([&] { ok = listen(error); });
    if (!ok) {
        std::lock_guard lock(mutex_);
        running_ = false;
        return false;
    }
    const uint16_t bound = port();
    // The port actually bound is written to the shared profile, so that whoever reads the profile
    // from then on finds the open port rather than the requested one.
    box->updateProfile([bound](BoxProfile& p) { p.controlPort = bound; });
    log("control: listening on " + host() + ":" + std::to_string(bound));
    return true;
}

// Shared by start and resumeListening, which both run it on the box's queue. On failure nothing is
// stored and listening_ keeps its value.
bool ControlServer::listen(platform::Error* error) {
    const auto context = box();
    // weak_from_this gives an empty pointer unless a shared_ptr owns the server, and the listener
    // would then have no delegate to report connections to.
    auto socket = platform::TcpSocket::create(weak_from_this(), context->queue());
    uint16_t port;
    {
        std::lock_guard lock(mutex_);
        port = port_;
    }
    if (!socket->acceptOnPort(port, context->profile().host, error)) return false;
    std::lock_guard lock(mutex_);
    listener_ = std::move(socket);
    // The bound port replaces the requested one, so resumeListening asks for the same port again
    // and phones can reconnect where they were.
    port_ = listener_->localPort();
    listening_ = true;
    return true;
}

void ControlServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        // Cleared first, so that a connection accepted while the queue is still being reached is
        // refused. The flag also makes a second stop, such as the destructor's, return at once.
        running_ = false;
    }
    onQueue([this] {
        std::shared_ptr<platform::TcpSocket> listener;
        {
            std::lock_guard lock(mutex_);
            listener = std::move(listener_);
            listening_ = false;
        }
        if (listener) {
            // Without its delegate the listener can no longer report a connection or its own
            // disconnect to the server.
            listener->setDelegate({});
            listener->disconnect();
        }
        // closeSession erases from sessions_, which would invalidate the iterator of a loop over
        // the map itself; the copy also keeps the sessions alive during the loop.
        auto sessions = sessions_;
        for (auto& [id, session] : sessions) closeSession(*session, "stopped");
    });
    // Still reaches the log because stop leaves box_ in place.
    log("control: stopped");
}

void ControlServer::setLogger(std::function<void(const std::string&)> logger, bool verbose) {
    std::shared_ptr<BoxContext> context;
    {
        std::lock_guard lock(mutex_);
        logger_ = logger;
        verbose_ = verbose;
        // Null before the first start; the stored logger is then handed over by the start that
        // makes its own box.
        context = box_;
    }
    if (context) context->setLogger(std::move(logger), verbose);
}

bool ControlServer::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

uint16_t ControlServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string ControlServer::host() const {
    const auto context = box();
    // The host of the running box comes first, as it may differ from that of the server's own
    // profile.
    if (context) return context->profile().host;
    std::lock_guard lock(mutex_);
    return ownProfile_.host;
}

std::shared_ptr<BoxContext> ControlServer::box() const {
    std::lock_guard lock(mutex_);
    return box_;
}

// Runs the work on the box's queue and waits for it, which is why callers can let their lambdas
// capture locals by reference. Without a box the work is skipped silently: a push does nothing and
// isContinuing returns false.
void ControlServer::onQueue(const std::function<void()>& work) const {
    const auto context = box();
    if (context) context->queue()->sync(work);
}

// With everyTime false the line appears only in verbose mode; keep-alives use this so that they do
// not flood the log.
void ControlServer::log(const std::string& line, bool everyTime) const {
    const auto context = box();
    if (context && (everyTime || context->verbose())) context->log(line);
}

// --- Connections ---

void ControlServer::socketDidAcceptNewSocket(platform::TcpSocket&,
                                             std::shared_ptr<platform::TcpSocket> peer) {
    platform::SocketAddress address{peer->connectedHost(), peer->connectedPort()};
    size_t id;
    double idleTimeout;
    {
        std::lock_guard lock(mutex_);
        // Catches a connection that was accepted just before stop or stopListening took effect; it
        // gets no id and no entry in the record.
        if (!running_ || !listening_) {
            peer->setDelegate({});
            peer->disconnect();
            return;
        }
        // The same id names the connection in connections_, sessions_, the recorded frames and the
        // log, which is how sessionEnded finds the entry to close.
        id = nextConnection_++;
        idleTimeout = idleTimeout_;
        connections_.push_back({id, address, platform::Clock::uptime(), std::nullopt, {}});
        trimRecord();
    }
    auto session = std::make_shared<Session>(weak_from_this(), id, peer, address);
    peer->setDelegate(session);
    sessions_[id] = session;
    // A connection accepted while the timeout is 0 gets no timer, and a later setIdleTimeout does
    // not give it one.
    if (idleTimeout > 0) {
        // The server is held weakly, so a waiting timer does not keep it alive.
        auto close = [server = weak_from_this()](Session& s) {
            if (auto owner = server.lock()) owner->closeSession(s, "idle");
        };
        session->idleTimer = platform::DispatchTimer::start(box()->queue(), idleTimeout, 0, session, close);
    }
    log("control: connection " + std::to_string(id) + " from " + address.description());
    // Starts the chain of reads, which socketDidReadData then keeps going. It comes last so that
    // the session is registered before data can be handled.
    peer->readData(-1, 0);
}

void ControlServer::sessionRead(Session& session, const Bytes& data) {
    if (session.idleTimer) {
        double idleTimeout;
        {
            std::lock_guard lock(mutex_);
            idleTimeout = idleTimeout_;
        }
        // Incoming data of whatever kind, garbage included, moves the deadline. The timeout is
        // read afresh, so a changed value applies to a connection's existing timer from its next
        // data on.
        if (idleTimeout > 0) session.idleTimer->setTimer(idleTimeout, 0);
    }
    session.reader.append(data);
    // One delivery may hold several frames or just part of one: the loop handles whole frames in
    // order until the reader needs more bytes, and the rest stays in the reader. It also ends when
    // handling a frame closed the session.
    while (session.open) {
        auto event = session.reader.next();
        if (!event) break;
        if (event->kind == control::ReaderEvent::Kind::Frame) {
            handleFrame(session, std::move(event->frame));
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            streamEvents_.push_back(
                {session.id, platform::Clock::uptime(), event->kind, event->bytes, event->word});
            trimRecord();
        }
        char word[16];
        std::snprintf(word, sizeof word, "0x%08x", event->word);
        // The offending word is shown for a bad version or length; for dirty data there is none. A
        // head with version 0x00020000 ends in " at 0x00020000".
        log("control: connection " + std::to_string(session.id) + ": " +
            control::readerEventName(event->kind) + ", " + std::to_string(event->bytes) + " bytes dropped" +
            (event->kind == control::ReaderEvent::Kind::DirtyData ? std::string()
                                                                  : std::string(" at ") + word));
    }
}

void ControlServer::closeSession(Session& session, const std::string& reason) {
    if (!session.open) return;
    // The socket is held locally because the map may own the session's last reference: once
    // sessionEnded has erased it, the session reference must not be used again here.
    auto socket = session.socket;
    // Ending the session before disconnecting fixes the reason given here and makes a disconnect
    // callback find the session already closed.
    sessionEnded(session, reason);
    socket->setDelegate({});
    socket->disconnect();
}

// The single place where a connection ends, reached from the socket's disconnect and from
// closeSession. The guard on open makes the first reason count and the clean-up run once.
void ControlServer::sessionEnded(Session& session, const std::string& reason) {
    if (!session.open) return;
    session.open = false;
    // Timers are cancelled before the streams go, so no further round is started for a closed
    // connection.
    for (auto& [number, stream] : session.streams) {
        if (stream.timer) stream.timer->cancel();
    }
    session.streams.clear();
    if (session.idleTimer) session.idleTimer->cancel();
    auto keep = sessions_[session.id];  // the session outlives its removal from the map
    sessions_.erase(session.id);
    {
        std::lock_guard lock(mutex_);
        // The entry is marked, not removed, so connections() can still tell when and why it
        // closed.
        for (auto& c : connections_) {
            if (c.id == session.id && !c.closed) {
                c.closed = platform::Clock::uptime();
                c.closeReason = reason;
            }
        }
    }
    log("control: connection " + std::to_string(session.id) + " closed (" + reason + ")");
}

void ControlServer::forEachOpen(const std::function<void(Session&)>& work) {
    // The work may close sessions and so change sessions_; the loop runs over a copy and checks
    // open again, since work on one session may have closed a later one.
    auto sessions = sessions_;
    for (auto& [id, session] : sessions) {
        if (session->open) work(*session);
    }
}

void ControlServer::closeConnections() {
    onQueue([this] {
        auto sessions = sessions_;
        for (auto& [id, session] : sessions) closeSession(*session, "box");
    });
}

// Refuses new phones while the open connections go on. running_ stays true, which is what lets
// resumeListening open the port again.
void ControlServer::stopListening() {
    onQueue([this] {
        std::shared_ptr<platform::TcpSocket> listener;
        {
            std::lock_guard lock(mutex_);
            listener = std::move(listener_);
            listening_ = false;
        }
        if (listener) {
            listener->setDelegate({});
            listener->disconnect();
            log("control: no longer listening");
        }
    });
}

bool ControlServer::resumeListening(platform::Error* error) {
    {
        std::lock_guard lock(mutex_);
        // False also when the server was never started or has been stopped; only start gets it out
        // of that state.
        if (!running_) return false;
        if (listening_) return true;
    }
    bool ok = false;
    onQueue([&] { ok = listen(error); });
    if (ok) log("control: listening again on " + host() + ":" + std::to_string(port()));
    return ok;
}

bool ControlServer::isListening() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

void ControlServer::setIdleTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    idleTimeout_ = seconds;
}

// --- Frames in ---

void ControlServer::handleFrame(Session& session, Frame frame) {
    ReceivedFrame rf;
    rf.connection = session.id;
    rf.arrival = platform::Clock::uptime();
    rf.order = nextArrivalOrder();
    rf.module = frame.moduleName();
    if (const Record* to = frame.record(control::kKeyTo)) rf.to = to->dataText();
    // Either sign is enough: the frame's what word or the module name. Keep-alives are recorded
    // but get no answer.
    rf.keepAlive = frame.what == control::kWhatKeepAlive || rf.module == control::kKeepAliveModule;
    const Record* data = frame.record(control::kKeyData);
    bool silent;
    {
        std::lock_guard lock(mutex_);
        // Read once at the start, so a frame is treated consistently even if setModuleSilent is
        // called while it is handled. A silent module's frames are still decoded, recorded and
        // observed; just the reply is left out.
        silent = silentModules_.count(rf.module) != 0;
    }
    const std::string prefix = "control: connection " + std::to_string(session.id) + ": ";

    if (rf.keepAlive) {
        log(prefix + "keep-alive", false);
    } else if (rf.module == control::kSettingModule) {
        // Without a data record the request is parsed from empty text, so rf.setting is set for
        // each SETTING frame and the request still reaches handleSetting.
        rf.setting = control::SettingRequest::parse(frame.argument1, data ? data->dataText() : std::string());
        log(prefix + "SETTING " + std::to_string(frame.argument1) + " " + rf.setting->summary() +
            (rf.setting->matchesTable ? "" : " (not the text of its number)"));
    } else if (rf.module == kWifiModule) {
        // The command's bytes travel in the opposite order to the other head words: command 1
        // arrives as 01 00 00 00, is read as 0x01000000 and swapped back to 1.
        rf.wifiCommand = frame.argument2LittleEndian();
        if (data) rf.json = Value::fromJSON(data->dataText());
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", *rf.wifiCommand);
        log(prefix + kWifiModule + " " + code);
    } else if (rf.module == kLoginAndPayModule || rf.module == kRemoteInputModule) {
        // When there is no data or it does not decode, byteMessage stays empty and the frame is
        // recorded without an answer.
        if (data) rf.byteMessage = control::decodePhoneMessage(data->data);
        log(prefix + rf.module + " " +
            (rf.byteMessage ? control::byteMessageName(rf.byteMessage->message.identifier)
                            : std::string("(no message)")));
    } else {
        log(prefix + "frame for module \"" + logText(rf.module, kModuleNameBytes) + "\"");
    }
    // Must follow the decoding above, because data points into the records of frame, which this
    // move empties.
    rf.frame = std::move(frame);
    std::function<void(const ReceivedFrame&)> observer;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the answer goes out, so whoever has seen the reply can count on the
        // frame having been recorded. The code below goes on with rf, not with the list's last
        // entry, as trimRecord may drop even the newest frame when it alone breaks the byte limit.
        received_.push_back(rf);
        receivedBytes_ += entryBytes(received_.back());
        ++receivedFrameCount_;
        trimRecord();
        // Copied so that it can be called without mutex_; the observer may then use methods of the
        // server that take the lock.
        observer = observer_;
    }

    if (!silent && !rf.keepAlive) {
        if (rf.setting) {
            handleSetting(session, *rf.setting);
        } else if (rf.wifiCommand) {
            handleWifi(session, *rf.wifiCommand, rf.json);
        } else if (rf.byteMessage) {
            handleByteMessage(session, rf.module, *rf.byteMessage);
        }
    }
    // Called after the handler, also for keep-alives and silent modules. A delayed reply may still
    // be waiting at this point.
    if (observer) observer(rf);
}

// --- SETTING ---

std::optional<ScriptedReply> ControlServer::scriptedSetting(uint32_t number) {
    std::lock_guard lock(mutex_);
    // Queued replies are used up one by one before the fixed one applies: with A and B queued and
    // C fixed, four requests get A, B, C, C. With neither, the empty result makes the box state
    // answer.
    auto queued = settingQueues_.find(number);
    if (queued != settingQueues_.end() && !queued->second.empty()) {
        ScriptedReply reply = std::move(queued->second.front());
        queued->second.pop_front();
        return reply;
    }
    auto fixed = settingReplies_.find(number);
    if (fixed != settingReplies_.end()) return fixed->second;
    return std::nullopt;
}

void ControlServer::handleSetting(Session& session, const control::SettingRequest& request) {
    // Ends the streams that belong to the named action on this connection. The stop request itself
    // is then treated like another request and answered below.
    if (request.method == "stopRequestAgain") {
        if (request.action == "UpdateAction") stopStream(session, 27);
        if (request.action == "BluetoothAction") {
            stopStream(session, 38);
            stopStream(session, 39);
        }
    }
    const uint32_t number = request.number;
    if (!control::isContinuousSettingRequest(number)) {
        answerSettingRequest(session, request);
        return;
    }
    // A new continuous request starts its replies over.
    stopStream(session, number);
    session.streams.emplace(number, Stream{nullptr, request, 0});
    // The first reply goes out at once; the timer then takes over the later ones.
    settingRound(session, number);
    // Looked up again because the round may have erased the stream, as with a limit of 1, or the
    // session may have closed; a timer must not be started then.
    auto stream = session.streams.find(number);
    if (stream == session.streams.end() || !session.open) return;
    double interval;
    {
        std::lock_guard lock(mutex_);
        interval = continuousInterval_;
    }
    auto round = [server = weak_from_this(), number](Session& s) {
        if (auto owner = server.lock()) owner->settingRound(s, number);
    };
    // The interval serves as first delay and as period. With 1.0 the replies come at about 0, 1
    // and 2 seconds after the request.
    stream->second.timer =
        platform::DispatchTimer::start(box()->queue(), interval, interval, session.shared_from_this(), round);
}

// Does nothing for a number that is not running, so callers need not check. The timer is cancelled
// before the entry that holds it is erased.
void ControlServer::stopStream(Session& session, uint32_t number) {
    auto stream = session.streams.find(number);
    if (stream == session.streams.end()) return;
    if (stream->second.timer) stream->second.timer->cancel();
    session.streams.erase(stream);
}

void ControlServer::settingRound(Session& session, uint32_t number) {
    auto stream = session.streams.find(number);
    if (stream == session.streams.end() || !session.open) return;
    // A copy, because stopStream below may erase the stream that holds the request before it is
    // answered.
    const control::SettingRequest request = stream->second.request;
    const size_t sent = ++stream->second.sent;
    size_t limit = 0;
    {
        std::lock_guard lock(mutex_);
        if (auto it = continuousLimits_.find(number); it != continuousLimits_.end()) limit = it->second;
    }
    // The stream ends before its last reply is sent. With a limit of 3, rounds 1 and 2 leave it
    // running and round 3 stops it, yet still answers, which makes three replies; 0 or no entry
    // means no limit.
    if (limit != 0 && sent >= limit) stopStream(session, number);
    answerSettingRequest(session, request);
}

void ControlServer::answerSettingRequest(Session& session, const control::SettingRequest& request) {
    Frame frame = moduleFrame(session, std::string(control::kSettingModule));
    frame.argument1 = request.number;
    ScriptedReply reply;
    bool networkChanged = false;
    // A scripted reply bypasses the box state altogether: the request changes nothing and no
    // network push follows.
    if (auto scripted = scriptedSetting(request.number)) {
        reply = std::move(*scripted);
    } else {
        // Fetched before the lock, since box() takes mutex_ itself.
        const BoxProfile profile = box()->profile();
        std::lock_guard lock(mutex_);
        SettingOutcome outcome = answerSetting(state_, profile, request);
        reply = ScriptedReply::withJson(std::move(outcome.reply));
        networkChanged = outcome.networkChanged;
    }
    sendReply(session.shared_from_this(), std::string(control::kSettingModule), std::move(frame), reply);
    // Goes to the open connections, the asking one included, and after the reply has been written
    // or scheduled.
    if (networkChanged) forEachOpen([this](Session& s) { pushNetworkStateTo(s); });
}

void ControlServer::setSettingReply(uint32_t number, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    settingReplies_[number] = std::move(reply);
}

void ControlServer::queueSettingReplies(uint32_t number, std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = settingQueues_[number];
    // Appends to what is still queued, so repeated calls extend the script rather than replace it.
    for (auto& r : replies) queue.push_back(std::move(r));
}

// Drops the fixed reply and the unused queued ones, after which the box state answers this number
// again.
void ControlServer::clearSettingReplies(uint32_t number) {
    std::lock_guard lock(mutex_);
    settingReplies_.erase(number);
    settingQueues_.erase(number);
}

// Sends the reply unasked to the open connections. It neither uses up queued replies nor touches
// running streams.
void ControlServer::pushSetting(uint32_t number, const ScriptedReply& reply) {
    onQueue([&] {
        forEachOpen([&](Session& s) {
            Frame frame = moduleFrame(s, std::string(control::kSettingModule));
            frame.argument1 = number;
            sendReply(s.shared_from_this(), std::string(control::kSettingModule), std::move(frame), reply);
        });
    });
}

void ControlServer::setContinuousInterval(double seconds) {
    std::lock_guard lock(mutex_);
    // Zero or a negative value falls back to 1 second. Streams already running keep the period
    // their timer was started with.
    continuousInterval_ = seconds > 0 ? seconds : 1.0;
}

void ControlServer::setContinuousLimit(uint32_t number, size_t replies) {
    std::lock_guard lock(mutex_);
    // Read again in each round, so a new limit also affects running streams: one that has sent 5
    // replies stops after its sixth if the limit becomes 3.
    continuousLimits_[number] = replies;
}

bool ControlServer::isContinuing(uint32_t number) const {
    bool found = false;
    onQueue([&] {
        for (const auto& [id, session] : sessions_) {
            auto it = session->streams.find(number);
            // True if the stream runs on at least one connection.
            if (it != session->streams.end() && it->second.timer) found = true;
        }
    });
    return found;
}

// --- Wi-Fi module ---

void ControlServer::handleWifi(Session& session, uint32_t command, const std::optional<Value>& json) {
    std::optional<ScriptedReply> scripted;
    {
        std::lock_guard lock(mutex_);
        // Copied rather than taken out: a scripted Wi-Fi reply serves each such command until it
        // is cleared.
        if (auto it = wifiReplies_.find(command); it != wifiReplies_.end()) scripted = it->second;
    }
    auto replyFrame = [&](uint32_t code) {
        Frame frame = moduleFrame(session, kWifiModule);
        frame.setArgument2LittleEndian(code);
        return frame;
    };
    if (scripted) {
        // A reply travels under a code of its own, not that of the command. For a command other
        // than these three there is no code, so a script for it sends nothing and also keeps the
        // box state from handling it.
        std::optional<uint32_t> code;
        if (command == kWifiScan) code = kWifiRouterList;
        if (command == kWifiConnect) code = kWifiConnectResult;
        if (command == kWifiGetState) code = kWifiState;
        if (code) sendReply(session.shared_from_this(), kWifiModule, replyFrame(*code), *scripted);
        return;
    }
    WifiOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        outcome = answerWifi(state_, command, json);
    }
    // Some outcomes carry no code; the command may then still have changed the state, which the
    // check below reports.
    if (outcome.replyCode) {
        sendReply(session.shared_from_this(), kWifiModule, replyFrame(*outcome.replyCode),
                  ScriptedReply::withJson(std::move(outcome.reply)));
    }
    if (outcome.networkChanged) forEachOpen([this](Session& s) { pushNetworkStateTo(s); });
}

void ControlServer::pushNetworkStateTo(Session& session) {
    Frame frame = moduleFrame(session, kWifiModule);
    frame.setArgument2LittleEndian(kWifiStatePush);
    Value state;
    {
        std::lock_guard lock(mutex_);
        // Taken under the lock but sent after it, because sendReply can reach write, which locks
        // mutex_ again.
        state = networkState(state_);
    }
    sendReply(session.shared_from_this(), kWifiModule, std::move(frame),
              ScriptedReply::withJson(std::move(state)));
}

void ControlServer::setWifiReply(uint32_t command, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    wifiReplies_[command] = std::move(reply);
}

void ControlServer::clearWifiReply(uint32_t command) {
    std::lock_guard lock(mutex_);
    wifiReplies_.erase(command);
}

void ControlServer::pushWifi(uint32_t code, const Value& json) {
    onQueue([&] {
        forEachOpen([&](Session& s) {
            Frame frame = moduleFrame(s, kWifiModule);
            frame.setArgument2LittleEndian(code);
            sendReply(s.shared_from_this(), kWifiModule, std::move(frame), ScriptedReply::withJson(json));
        });
    });
}

void ControlServer::pushNetworkState() {
    onQueue([this] { forEachOpen([this](Session& s) { pushNetworkStateTo(s); }); });
}

// --- LoginAndPay and RemoteInput ---

void ControlServer::handleByteMessage(Session& session, const std::string& module,
                                      const control::PhoneByteMessage& message) {
    // The branches only prepare the answer while holding mutex_; logging and writing follow at the
    // end, as both take the lock themselves. An unknown or malformed message leaves both empty and
    // gets no reply.
    std::optional<Bytes> answer;
    std::string entryLine;  // logged once the state's lock is released
    const uint32_t id = message.message.identifier;
    if (module == kLoginAndPayModule) {
        if (id == control::kConnectionRequest) {
            const BoxProfile profile = box()->profile();
            std::lock_guard lock(mutex_);
            ++loginConnectionRequests_;
            // A response set through setConnectionResponse replaces the one worked out from the
            // box state.
            answer = control::connectionResponse(connectionResponse_
                                                     ? *connectionResponse_
                                                     : connectionResponseFor(state_, profile, message.uuid));
        } else if (id == control::kCheckConnectionRequest) {
            // Returns the phone's own timestamp along with the box's time. The cast keeps the low
            // 32 bits of the milliseconds, so that value starts over about every 49.7 days.
            answer = control::checkConnectionResponse(message.sendingTimestamp,
                                                      static_cast<uint32_t>(platform::Clock::wallMillis()));
        } else if (id == control::kChangeUserInfoRequest) {
            // A request that fails one of these tests is still answered, with a refusal, and the
            // stored names stay as they are.
            const bool accepted = message.wellFormed && message.type == 4 && !message.username.empty();
            if (accepted) {
                std::lock_guard lock(mutex_);
                state_.usernames[message.uuid] = message.username;
            }
            answer = control::changeUserInfoResponse(accepted);
        }
    } else if (module == kRemoteInputModule) {
        std::lock_guard lock(mutex_);
        auto& entry = state_.textEntry;
        if (id == control::kInputUUID) {
            ++entry.uuidsReceived;
            // This is how the phone gets the field's description after beginTextEntry; with no
            // entry open the message is counted and left unanswered.
            if (entry.open) answer = control::editInfo(entry.editInfo);
        } else if (id == control::kInputData && message.wellFormed) {
            // Each message carries the whole text, so it replaces the former one: "a" followed by
            // "ab" leaves "ab". The sequence is kept in texts.
            entry.text = message.text;
            entry.cursorPosition = message.cursorPosition;
            const bool secure = entry.secure();
            entry.texts.push_back({platform::Clock::uptime(), message.text, message.cursorPosition, secure});
            entryLine = "control: text entry field \"" + fieldForLog(message.text, secure) + "\" cursor " +
                        std::to_string(message.cursorPosition);
        } else if (id == control::kInputAction && message.wellFormed) {
            entry.actions.push_back(message.imeOptions);
            entryLine = "control: text entry action " + std::to_string(message.imeOptions);
            // The phone's cancel (also sent after a confirm) ends the entry on the box too.
            if (message.imeOptions == 1 && entry.open) {
                entry.open = false;
                // Answered only while the entry is open, so a repeated cancel is recorded in
                // actions but not echoed a second time.
                answer = control::inputAction(1);
            }
        }
    }
    if (!entryLine.empty()) log(entryLine);
    if (answer) {
        Frame frame = moduleFrame(session, module);
        frame.put(Record::bytes(std::string(control::kKeyData), std::move(*answer)));
        write(session, module, frame);
    }
}

void ControlServer::pushMotion(int32_t switchingType, const std::string& broadcastingType,
                               const std::string& packageName) {
    pushByteMessage(kLoginAndPayModule, control::motion(switchingType, broadcastingType, packageName));
}

void ControlServer::pushConnectionResponse(bool remoteDisplayStarted) {
    const auto context = box();
    const BoxProfile profile = context ? context->profile() : ownProfile_;
    control::ConnectionResponseFields fields;
    {
        std::lock_guard lock(mutex_);
        // Uses the same choice as the answer to a connection request, after which the argument
        // overrides remoteDisplayStarted in either case.
        fields = connectionResponse_ ? *connectionResponse_ : connectionResponseFor(state_, profile, "");
    }
    fields.remoteDisplayStarted = remoteDisplayStarted ? 1 : 0;
    pushByteMessage(kLoginAndPayModule, control::connectionResponse(fields));
}

void ControlServer::setConnectionResponse(std::optional<control::ConnectionResponseFields> fields) {
    std::lock_guard lock(mutex_);
    connectionResponse_ = std::move(fields);
}

void ControlServer::pushByteMessage(const std::string& module, const Bytes& message) {
    onQueue([&] {
        forEachOpen([&](Session& s) {
            Frame frame = moduleFrame(s, module);
            frame.put(Record::bytes(std::string(control::kKeyData), message));
            write(s, module, frame);
        });
    });
}

// Opens the entry and sends just the key message; the edit info follows when the phone answers
// with its UUID. The state is set before the push so that this answer finds the entry open. The
// histories in texts, actions and uuidsReceived are kept.
void ControlServer::beginTextEntry(const Value& editInfo, Bytes key) {
    {
        std::lock_guard lock(mutex_);
        auto& entry = state_.textEntry;
        entry.open = true;
        entry.editInfo = editInfo;
        entry.key = key;
        entry.text.clear();
        entry.cursorPosition = 0;
    }
    pushByteMessage(kRemoteInputModule, control::publicKey(key));
}

// Stores the new description for later UUID messages and pushes it right away; the text and the
// cursor stay as they were.
void ControlServer::updateTextEntry(const Value& editInfo) {
    {
        std::lock_guard lock(mutex_);
        state_.textEntry.editInfo = editInfo;
    }
    pushByteMessage(kRemoteInputModule, control::editInfo(editInfo));
}

void ControlServer::endTextEntry() {
    {
        std::lock_guard lock(mutex_);
        state_.textEntry.open = false;
    }
    // The same action 1 that the box sends back when the phone cancels.
    pushByteMessage(kRemoteInputModule, control::inputAction(1));
}

// --- Frames out ---

Frame ControlServer::moduleFrame(const Session& session, const std::string& module) const {
    Frame frame;
    // Both addresses have the form host:module. The receiver takes the module from after the last
    // ':', so colons within a host do no harm.
    frame.records.push_back(Record::text(std::string(control::kKeyTo), session.peer.host + ":" + module));
    frame.records.push_back(Record::text(std::string(control::kKeyFrom), host() + ":" + module));
    return frame;
}

void ControlServer::sendReply(const std::shared_ptr<Session>& session, const std::string& module, Frame frame,
                              const ScriptedReply& reply) {
    switch (reply.kind) {
    case ScriptedReply::Kind::Silence: return;
    case ScriptedReply::Kind::NoData: break;
    case ScriptedReply::Kind::Json:
    case ScriptedReply::Kind::Raw: {
        // If the value cannot be written as JSON the frame goes out with an empty data record,
        // which differs from NoData, where the record is absent.
        const std::string text =
            reply.kind == ScriptedReply::Kind::Raw ? reply.raw : reply.json.toJSON().value_or("");
        frame.put(reply.asText
                      ? Record::text(std::string(control::kKeyData), text)
                      : Record::bytes(std::string(control::kKeyData), Bytes(text.begin(), text.end())));
        break;
    }
    }
    if (reply.delay <= 0) {
        write(*session, module, frame);
        return;
    }
    // The content is fixed when the reply is scheduled, so later state changes do not show in it.
    // A reply whose connection has closed in the meantime is dropped, and undelayed replies may
    // overtake a waiting one.
    box()->queue()->after(reply.delay,
                          [server = weak_from_this(), weakSession = std::weak_ptr<Session>(session), module,
                           frame = std::move(frame)] {
                              auto owner = server.lock();
                              auto s = weakSession.lock();
                              if (owner && s && s->open) owner->write(*s, module, frame);
                          });
}

void ControlServer::write(Session& session, const std::string& module, const Frame& frame) {
    OutgoingFaults faults;
    {
        std::lock_guard lock(mutex_);
        // Read at the moment of writing, so a delayed frame gets the faults in force when it
        // leaves.
        faults = faults_;
    }
    // The version fault goes into a copy: the record keeps the intended frame next to the bytes
    // that were really sent.
    Frame wire = frame;
    if (faults.version) wire.version = *faults.version;
    Bytes bytes = faults.garbageBefore;
    const Bytes encoded = wire.encode();
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    writeBytes(session, module, frame, std::move(bytes));
}

void ControlServer::writeBytes(Session& session, const std::string& module, const Frame& frame, Bytes bytes,
                               bool isFrame) {
    // Nothing is written or recorded for a closed connection, so sent() lists only what was handed
    // to a socket.
    if (!session.open) return;
    size_t chunk;
    {
        std::lock_guard lock(mutex_);
        chunk = faults_.chunkSize;
        sent_.push_back({session.id, platform::Clock::uptime(), module, frame, bytes});
        sentBytes_ += entryBytes(sent_.back());
        // Adds 1 for a frame and 0 for the bytes of sendRaw, which are recorded but not counted as
        // a frame.
        sentFrameCount_ += isFrame;
        trimRecord();
    }
    if (chunk == 0 || chunk >= bytes.size()) {
        session.socket->writeData(std::move(bytes), -1, 0);
        return;
    }
    // Splits the bytes over several writes so that the phone's reader can meet partial frames: 10
    // bytes with a chunk size of 4 go out as 4, 4 and 2. The record still holds them as one entry.
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        session.socket->writeData(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                                  -1, 0);
    }
}

void ControlServer::setModuleSilent(const std::string& module, bool silent) {
    std::lock_guard lock(mutex_);
    if (silent) {
        silentModules_.insert(module);
    } else {
        silentModules_.erase(module);
    }
}

void ControlServer::setOutgoingFaults(OutgoingFaults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
}

void ControlServer::sendRaw(const Bytes& bytes) {
    // Bypasses write, so the version and garbage faults do not apply here, while the chunk size
    // does.
    onQueue([&] { forEachOpen([&](Session& s) { writeBytes(s, {}, Frame{}, bytes, false); }); });
}

void ControlServer::sendFrame(const Frame& frame) {
    // The frame goes out with the records it came with; no addresses are added. It is recorded
    // under the module in its own "__FROM__" record.
    onQueue([&] { forEachOpen([&](Session& s) { write(s, frame.moduleName(), frame); }); });
}

// --- State and record ---

BoxState ControlServer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void ControlServer::updateState(const std::function<void(BoxState&)>& change) {
    std::lock_guard lock(mutex_);
    // Runs under mutex_, so the callback should work on the state alone and not call the server's
    // locking methods. Nothing is sent; use pushNetworkState to tell the phones.
    change(state_);
}

std::vector<ReceivedFrame> ControlServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<ReceivedFrame> ControlServer::received(const std::string& module) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedFrame> out;
    for (const auto& f : received_) {
        if (f.module == module) out.push_back(f);
    }
    return out;
}

std::vector<control::SettingRequest> ControlServer::settingRequests() const {
    std::lock_guard lock(mutex_);
    std::vector<control::SettingRequest> out;
    for (const auto& f : received_) {
        if (f.setting) out.push_back(*f.setting);
    }
    return out;
}

std::vector<double> ControlServer::keepAliveTimes() const {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    // Covers the frames still in the record; times of trimmed or cleared keep-alives are gone.
    for (const auto& f : received_) {
        if (f.keepAlive) out.push_back(f.arrival);
    }
    return out;
}

std::vector<SentFrame> ControlServer::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<SentFrame> ControlServer::sent(const std::string& module) const {
    std::lock_guard lock(mutex_);
    std::vector<SentFrame> out;
    for (const auto& f : sent_) {
        if (f.module == module) out.push_back(f);
    }
    return out;
}

std::vector<StreamEvent> ControlServer::streamEvents() const {
    std::lock_guard lock(mutex_);
    return streamEvents_;
}

std::vector<ControlConnection> ControlServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

size_t ControlServer::openConnectionCount() const {
    std::lock_guard lock(mutex_);
    // Counting in the record gives the right number because trimRecord keeps the entries of open
    // connections.
    return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                             [](const ControlConnection& c) { return !c.closed; }));
}

size_t ControlServer::loginConnectionRequestCount() const {
    std::lock_guard lock(mutex_);
    return loginConnectionRequests_;
}

size_t ControlServer::receivedFrameCount() const {
    std::lock_guard lock(mutex_);
    // A running total: neither trimming nor clearRecord lowers it, unlike the size of received().
    return receivedFrameCount_;
}

size_t ControlServer::sentFrameCount() const {
    std::lock_guard lock(mutex_);
    return sentFrameCount_;
}

void ControlServer::clearRecord() {
    std::lock_guard lock(mutex_);
    received_.clear();
    sent_.clear();
    streamEvents_.clear();
    // The byte totals must be reset together with the lists they describe. Connections and the
    // running counters are left alone.
    receivedBytes_ = sentBytes_ = 0;
}

namespace {

// Drops the oldest entries once a list holds twice the capacity, so that trimming stays cheap.
template <class T>
void trim(std::vector<T>& list, size_t capacity, size_t& bytes) {
    // With a capacity of 100 nothing happens up to 199 entries; the 200th leaves the newest 100. A
    // list may thus hold almost twice its capacity, and a capacity of 0 turns the bound off.
    if (capacity == 0 || list.size() < 2 * capacity) return;
    const auto end = list.end() - static_cast<std::ptrdiff_t>(capacity);
    for (auto it = list.begin(); it != end; ++it) bytes -= entryBytes(*it);
    list.erase(list.begin(), end);
}

// Drops the oldest entries of `list` while `total` (its bytes and others') is above `keep` and
// more than `spare` entries are left.
template <class T>
void trimBytes(std::vector<T>& list, size_t& bytes, size_t& total, size_t keep, size_t spare) {
    auto end = list.begin();
    // The entries to drop are only counted off here and erased together afterwards, which moves
    // the remaining ones once.
    while (list.end() - end > static_cast<std::ptrdiff_t>(spare) && total > keep) {
        const size_t n = entryBytes(*end++);
        bytes -= n;
        total -= n;
    }
    list.erase(list.begin(), end);
}

}  // namespace

// Must be called with mutex_ held, after the new entry's bytes were added to the totals. Pointers
// or references into the lists do not survive it.
void ControlServer::trimRecord() {
    trim(received_, recordCapacity_, receivedBytes_);
    trim(sent_, recordCapacity_, sentBytes_);
    // Past the byte limit the oldest frames go until half of it is left, so that trimming stays
    // cheap; the newest frame of each list goes last, and only when it alone breaks the limit.
    size_t total = receivedBytes_ + sentBytes_;
    // With a limit of 1000 and 100-byte entries, 700 received and 500 sent bytes make 1200. The
    // first pass drops six received frames and leaves one (600), the second drops one sent frame
    // (500), and the last two find the total below 1000 and do nothing.
    if (recordByteLimit_ != 0 && total > recordByteLimit_) {
        trimBytes(received_, receivedBytes_, total, recordByteLimit_ / 2, 1);
        trimBytes(sent_, sentBytes_, total, recordByteLimit_ / 2, 1);
        // Matters when the newest frames alone are too big: one of 1500 bytes received and one of
        // 100 sent exceed 1000, so the received one goes and the sent one stays.
        trimBytes(received_, receivedBytes_, total, recordByteLimit_, 0);
        trimBytes(sent_, sentBytes_, total, recordByteLimit_, 0);
    }
    size_t eventBytes = 0;  // not bounded by bytes: every event has the same small size
    trim(streamEvents_, recordCapacity_, eventBytes);
    // Open connections stay listed.
    if (recordCapacity_ != 0 && connections_.size() >= 2 * recordCapacity_) {
        std::vector<ControlConnection> kept;
        // Of the oldest entries only closed ones go. With a capacity of 2 and four connections of
        // which the first is open and the second closed, drop is 2 and the first, third and fourth
        // remain.
        const size_t drop = connections_.size() - recordCapacity_;
        for (size_t i = 0; i < connections_.size(); ++i) {
            if (i >= drop || !connections_[i].closed) kept.push_back(connections_[i]);
        }
        connections_ = std::move(kept);
    }
}

void ControlServer::setRecordCapacity(size_t capacity, size_t bytes) {
    std::lock_guard lock(mutex_);
    recordCapacity_ = capacity;
    recordByteLimit_ = bytes;
    // Applies the new bounds at once, though a list shorter than twice the capacity is left as it
    // is. A 0 for either argument lifts that bound.
    trimRecord();
}

size_t ControlServer::recordedBytes() const {
    std::lock_guard lock(mutex_);
    return receivedBytes_ + sentBytes_;
}

void ControlServer::setFrameObserver(std::function<void(const ReceivedFrame&)> observer) {
    std::lock_guard lock(mutex_);
    // Takes effect from the next frame recorded; a frame already being handled may still go to the
    // former observer, of which handleFrame holds a copy.
    observer_ = std::move(observer);
}

}  // namespace sim
