// The heartbeat link against the simulated box on loopback: linking, the 9-second validity window
// on the virtual clock, the error codes, the filter, the reset, and what the replies announce.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Libraries/Logging/LogManager.h"
#include "app/Models/Application/ApplicationManager.h"
#include "platform/core/Clock.h"
#include "platform/storage/UserDefaults.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle::testing {
namespace {

using platform::Error;

std::optional<Error> exceptionError(const NotificationRecorder::Entry& entry) {
    auto it = entry.userInfo.find(ErrorInfoKey);
    if (it == entry.userInfo.end()) return std::nullopt;
    return ErrorHolder::unwrap(it->second);
}

struct HeartbeatTest : LinkFixture {
    NotificationRecorder notes{{HeartbeatStateDidChangeNotification, HeartbeatExceptionNotificaton,
                                RemoteTopApplicationChangedNotofication,
                                ScreenMirrorStateDidChangeNotification}};

    size_t received(uint32_t command) { return box.recorder().countReceived(command); }
    std::vector<int64_t> stateNotifications() const {
        std::vector<int64_t> states;
        for (const auto& e : notes.entries(HeartbeatStateDidChangeNotification)) {
            states.push_back(e.userInfo.at(HeartbeatStateKey).asInt64().value_or(-1));
            EXPECT_TRUE(e.onMainThread);
        }
        return states;
    }
    void silenceBox() {
        sim::link::ReplyFaults silent;
        silent.silent = true;
        box.heartbeat().setFaults(silent);
    }
    // Linked, with the last reply that counts just in: `eachSecond(i)` runs after each of the next
    // nine ticks (it sends, or waits for, what must not count), and the tenth tick gives up (code 2).
    void expectLinkedTimeout(const std::function<void(size_t)>& eachSecond) {
        for (size_t i = 1; i <= 9; ++i) {
            env.advance(1.0);
            eachSecond(i);
            drain();
        }
        EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinked);
        env.advance(1.0);
        EXPECT_EQ(link->heartbeatState(), HeartbeatStateUnlinked);
        const auto exceptions = notes.entries(HeartbeatExceptionNotificaton);
        ASSERT_EQ(exceptions.size(), 1u);
        EXPECT_EQ(exceptionError(exceptions[0])->code(), HeartbeatErrorLinkedTimeout);
        EXPECT_EQ(notes.count(ScreenMirrorStateDidChangeNotification), 0u);
        ASSERT_TRUE(env.runUntil([&] { return !link->heartbeatUDPSocket(); }));
    }
};

TEST_F(HeartbeatTest, ABoxThatNeverAnswersGivesTheLinkingTimeoutWithTheBox) {
    silenceBox();
    const auto quendle = boxModel();
    link->linkToQuendle(quendle);
    runPending();
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinking);
    EXPECT_EQ(Quendle::currentQuendle(), quendle);
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->stringForKey(
                  LastConnectedQuendleAPNameUserDefaultsKey),
              "quendle_test");

    env.advance(9.0);  // connect ticks at 0 .. 9 s: exactly 9.0 s is still within the window
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinking);
    EXPECT_EQ(notes.count(HeartbeatExceptionNotificaton), 0u);

    env.advance(1.0);  // the tick at 10 s finds more than 9.0 s since the first connect tick
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateUnlinked);
    EXPECT_EQ(Quendle::currentQuendle(), nullptr);
    const auto exceptions = notes.entries(HeartbeatExceptionNotificaton);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_FALSE(exceptions[0].onMainThread);  // delivered on the link's task queue
    EXPECT_EQ(exceptions[0].object, nullptr);
    const auto error = exceptionError(exceptions[0]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "HeartbeatDomain");
    EXPECT_EQ(error->code(), HeartbeatErrorLinkingTimeout);
    EXPECT_EQ(error->localizedDescription(), "创建心跳连接超时");
    EXPECT_EQ(error->userInfo().at(QuendleKey).objectAs<Quendle>(), quendle);

    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kConnect) == 10; }));
    // The box heard the connect requests and seated the phone; giving up tells it, so the seat is
    // free for the retry.
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kDisconnect) == 1; }));
    EXPECT_EQ(box.heartbeat().seats().linkedCount(), 0u);
    EXPECT_EQ(stateNotifications(), (std::vector<int64_t>{1, 0}));
}

// Connect replies whose JSON never parses are no replies: linking times out as with a silent box.
TEST_F(HeartbeatTest, ConnectRepliesWhoseJsonNeverParsesGiveTheLinkingTimeout) {
    WireLogCapture log;
    sim::link::ReplyFaults faults;
    faults.json = "{\"host\": 1,";
    box.heartbeat().setFaults(faults);
    link->linkToQuendle(boxModel());
    runPending();
    for (size_t i = 1; i <= 9; ++i) {
        ASSERT_TRUE(env.runUntil([&] { return box.recorder().countSent(sim::BoxChannel::Heartbeat) >= i; }));
        drain();
        env.advance(1.0);
    }
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinking);
    env.advance(1.0);
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateUnlinked);
    const auto exceptions = notes.entries(HeartbeatExceptionNotificaton);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptionError(exceptions[0])->code(), HeartbeatErrorLinkingTimeout);
    EXPECT_TRUE(log.contains("Invalid json in HeartbeatResponse response"));
}

TEST_F(HeartbeatTest, AConnectReplyLinksOnceAndSendsTheClientInformationThroughTheControlChannel) {
    std::vector<int64_t> observed;
    auto observation = link->observe("heartbeatState", platform::ObservingOptions::New,
                                     [&](platform::Object&, const platform::KeyValueChange& change) {
                                         observed.push_back(change.newValue->asInt64().value_or(-1));
                                     });
    ASSERT_TRUE(linkAndWait(boxModel()));
    runPending();
    EXPECT_EQ(observed, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(stateNotifications(), (std::vector<int64_t>{1, 3}));

    // The hub made the control channel at state 3, and the client information left through it.
    EXPECT_NE(ApplicationManager::sharedManager()->defaultTCPManager(), nullptr);
    ASSERT_TRUE(env.runUntil([&] { return control->clientInformationFrames() == 1; }));

    // Keep-alives follow, once a second; nothing more is announced or sent.
    env.advance(3.0);
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kKeepAlive) == 3; }));
    drain();
    EXPECT_EQ(stateNotifications(), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(control->clientInformationFrames(), 1u);
    EXPECT_EQ(received(sim::link::kConnect), 1u);

    const auto connect = box.recorder().received(sim::BoxChannel::Heartbeat).front();
    ASSERT_TRUE(connect.link && connect.link->json);
    EXPECT_TRUE((*connect.link->json)["mode"].isString());
    EXPECT_TRUE((*connect.link->json)["name"].isString());
    EXPECT_FALSE((*connect.link->json)["uuid"].stringOr().empty());
}

// The log lines of one test: a file logger in a folder of its own.
struct LogFolder {
    std::string directory = platform::makeTemporaryDirectory("link-log");
    std::unique_ptr<LogManager> manager =
        std::make_unique<LogManager>(LogManager::Options{directory, "link", 7, false});
    ~LogFolder() {
        manager.reset();
        std::filesystem::remove_all(directory);
    }
    std::string text() {
        manager->flush();
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            std::ifstream in(entry.path());
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }
};

TEST_F(HeartbeatTest, SilenceWhileLinkedGivesTheLinkedTimeoutAtTheFirstTickPastNineSeconds) {
    LogFolder log;
    ASSERT_TRUE(linkAndWait(boxModel()));
    silenceBox();  // the connect reply at 0 s was the last one

    env.advance(9.0);
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinked);
    EXPECT_EQ(notes.count(HeartbeatExceptionNotificaton), 0u);
    env.advance(1.0);
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateUnlinked);
    const auto exceptions = notes.entries(HeartbeatExceptionNotificaton);
    ASSERT_EQ(exceptions.size(), 1u);
    const auto error = exceptionError(exceptions[0]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), HeartbeatErrorLinkedTimeout);
    EXPECT_EQ(error->localizedDescription(), "心跳没有响应");
    EXPECT_NE(log.text().find(
                  "------Heartbeat Timeout：有超过9.0秒心跳没有响应,Wi-Fi name: HomeNetwork Wi-Fi state:on"),
              std::string::npos)
        << log.text();
    // Given up while linked: the box hears goodbye once.
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kDisconnect) == 1; }));
}

// Replies the filter must refuse: they never refresh the link, which then times out as if silent.
TEST_F(HeartbeatTest, RepliesThatFailTheFilterDoNotKeepTheLinkAlive) {
    WireLogCapture quiet;  // the refused replies' warnings
    struct Case {
        const char* name;
        std::function<void(sim::link::ReplyFaults&)> fault;
    };
    const Case cases[] = {
        {"right port, another loopback address", [](auto& f) { f.fromHost = "127.0.0.2"; }},
        {"length field one byte long", [](auto& f) { f.lengthDelta = 1; }},
        {"bad magic", [](auto& f) { f.magic = 0x5A5AA5A6; }},
        {"a request's command", [](auto& f) { f.command = 0x00010002; }},
        {"JSON that does not parse", [](auto& f) { f.json = "{\"appInfor\": "; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notes.clear();
        box.heartbeat().setFaults({});
        ASSERT_TRUE(linkAndWait(boxModel()));
        sim::link::ReplyFaults faults;
        c.fault(faults);
        box.heartbeat().setFaults(faults);
        const size_t sentBefore = box.recorder().countSent(sim::BoxChannel::Heartbeat);
        expectLinkedTimeout([&](size_t i) {
            ASSERT_TRUE(env.runUntil(
                [&] { return box.recorder().countSent(sim::BoxChannel::Heartbeat) >= sentBefore + i; }));
        });
        // Each refused reply differs from a good one in the one way the case names.
        const auto sent = box.recorder().sent(sim::BoxChannel::Heartbeat);
        ASSERT_FALSE(sent.empty());
        const auto& from = sent.back().from;
        EXPECT_EQ(from.host + ":" + std::to_string(from.port),
                  (faults.fromHost.empty() ? "127.0.0.1" : faults.fromHost) + ":" +
                      std::to_string(box.profile().heartbeatPort));
    }
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A socket on 127.0.0.1 that sends datagrams to the link's heartbeat socket.
struct StraySender {
    std::shared_ptr<platform::UdpSocket> socket = platform::UdpSocket::create({}, nullptr);
    StraySender() { EXPECT_TRUE(socket->bindToPort(0, "127.0.0.1")); }
    ~StraySender() { socket->close(); }
    uint16_t port() const { return socket->localPort(); }
    void sendToLink(const std::shared_ptr<LinkManager>& link, const Data& datagram) {
        const auto target = link->heartbeatUDPSocket();
        ASSERT_NE(target, nullptr);
        socket->sendData(datagram, "127.0.0.1", target->localPort(), -1, 0);
    }
};

// Well-formed replies from the box's address but not its heartbeat port: neither a connect reply
// nor "host" 8 changes the link, and keep-alive replies do not keep a silent box linked.
TEST_F(HeartbeatTest, DatagramsFromAnotherPortOfTheBoxChangeNothing) {
    LogFolder log;
    StraySender stray;
    const std::string refused =
        "heartbeat datagram refused (not the heartbeat port): 127.0.0.1:" + std::to_string(stray.port());
    const auto strayReply = [&](uint32_t command) {
        return sim::link::reply(command, 0, sim::link::heartbeatReplyBody(1, 0, R"({"host": 8})"));
    };
    // Sends one stray reply and waits until the link's filter has refused it.
    const auto sendStray = [&](uint32_t command) {
        const size_t before = occurrences(log.text(), refused);
        stray.sendToLink(link, strayReply(command));
        ASSERT_TRUE(env.runUntil([&] { return occurrences(log.text(), refused) == before + 1; }));
        drain();
    };

    silenceBox();
    const auto hostBefore = link->hostSequenceNumber();
    link->linkToQuendle(boxModel());
    runPending();
    sendStray(sim::link::kConnectReply);
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinking);
    EXPECT_EQ(link->hostSequenceNumber(), hostBefore);

    box.heartbeat().setFaults({});
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateLinked; }));
    silenceBox();  // the connect reply at 1 s is the box's last
    expectLinkedTimeout([&](size_t) { sendStray(sim::link::kKeepAliveReply); });
    EXPECT_EQ(log.text().find("\"host\""), std::string::npos);  // refusals name the sender, not the body
}

// A box made by hand on 127.0.0.1: answers connect requests with a valid connect reply and
// keep-alives with whatever the test sets, from its one port.
class HandMadeBox : public platform::UdpSocketDelegate, public std::enable_shared_from_this<HandMadeBox> {
public:
    static std::shared_ptr<HandMadeBox> open() {
        auto box = std::shared_ptr<HandMadeBox>(new HandMadeBox);
        box->socket_ = platform::UdpSocket::create(box, platform::DispatchQueue::create("test.handMadeBox"));
        EXPECT_TRUE(box->socket_->bindToPort(0, "127.0.0.1"));
        EXPECT_TRUE(box->socket_->beginReceiving());
        return box;
    }
    ~HandMadeBox() override { socket_->close(); }
    uint16_t port() const { return socket_->localPort(); }
    void setKeepAliveReply(Data reply) {
        std::lock_guard lock(mutex_);
        keepAliveReply_ = std::move(reply);
    }

    void udpSocketDidReceiveData(platform::UdpSocket& socket, const Data& data,
                                 const platform::SocketAddress& from) override {
        const auto header = sim::link::readHeader(data);
        if (!header) return;
        Data answer;
        if (header->command == sim::link::kConnect) {
            answer = sim::link::reply(sim::link::kConnectReply, header->sequence,
                                      sim::link::heartbeatReplyBody(1, 0, ""));
        } else if (header->command == sim::link::kKeepAlive) {
            std::lock_guard lock(mutex_);
            answer = keepAliveReply_;
        }
        if (!answer.empty()) socket.sendData(answer, from.host, from.port, -1, 0);
    }

private:
    HandMadeBox() = default;
    std::shared_ptr<platform::UdpSocket> socket_;
    std::mutex mutex_;
    Data keepAliveReply_;
};

// Replies from the right address and port that only look like replies: too short for the two time
// stamps (with a length field that matches), or with a bad magic. They are not a sign of life.
TEST_F(HeartbeatTest, ShortOrBadMagicRepliesFromTheHeartbeatPortDoNotKeepTheLinkAlive) {
    WireLogCapture quiet;
    LogFolder log;
    const auto handMade = HandMadeBox::open();
    const std::string refused = "heartbeat datagram refused (not a valid heartbeat reply): 127.0.0.1:" +
                                std::to_string(handMade->port());
    const auto keepAliveReply = [](Data body, uint32_t magic = sim::link::kMagic) {
        sim::link::ReplyFaults faults;
        faults.magic = magic;
        return sim::link::reply(sim::link::kKeepAliveReply, 0, body, faults);
    };
    struct Case {
        const char* name;
        Data reply;
    };
    const Case cases[] = {
        {"the header alone", keepAliveReply({})},
        {"one time stamp", keepAliveReply(Data(8, 0))},
        {"bad magic", keepAliveReply(sim::link::heartbeatReplyBody(1, 0, ""), 0x5A5AA5A6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notes.clear();
        handMade->setKeepAliveReply(c.reply);
        ASSERT_TRUE(linkAndWait(makeQuendle("127.0.0.1", handMade->port())));
        const size_t before = occurrences(log.text(), refused);
        expectLinkedTimeout([&](size_t i) {
            ASSERT_TRUE(env.runUntil([&] { return occurrences(log.text(), refused) == before + i; }));
        });
    }
}

TEST_F(HeartbeatTest, RestrictedToLoopbackTheHeartbeatSocketIsBoundTo127001) {
    LoopbackOnlyScope loopbackOnly;
    ASSERT_TRUE(linkAndWait(boxModel()));
    const auto local = link->heartbeatUDPSocket()->localAddress();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->host, "127.0.0.1");
    env.advance(3.0);
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kKeepAlive) == 3; }));
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinked);
}

TEST_F(HeartbeatTest, PlayerNumberSevenIsASecondaryControllerAndEightIsOverTheLimit) {
    std::vector<int64_t> modes;
    auto observation = link->observe("controllerMode", platform::ObservingOptions::New,
                                     [&](platform::Object&, const platform::KeyValueChange& change) {
                                         modes.push_back(change.newValue->asInt64().value_or(-1));
                                     });
    sim::HeartbeatScript script;
    script.host = 7;
    box.heartbeat().setScript(script);
    ASSERT_TRUE(linkAndWait(boxModel()));
    EXPECT_EQ(link->controllerMode(), 1);
    EXPECT_EQ(link->hostSequenceNumber(), 7);
    EXPECT_EQ(modes, (std::vector<int64_t>{1}));

    // Over the limit while linked: reset (with goodbye), code 1, the link as the object.
    script.host = 8;
    box.heartbeat().setScript(script);
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateUnlinked; }));
    drain();
    const auto exceptions = notes.entries(HeartbeatExceptionNotificaton);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].object, link);
    const auto error = exceptionError(exceptions[0]);
    EXPECT_EQ(error->code(), HeartbeatErrorPlayerLimit);
    EXPECT_EQ(error->userInfo().at(MaxPlayerSequenceNumberKey).asInt64(), 8);
    EXPECT_EQ(error->localizedDescription(), "已经达到游戏玩家上限: 8");
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kDisconnect) == 1; }));
    // The number of the refused reply is not taken; the last accepted one stays after the reset.
    EXPECT_EQ(link->hostSequenceNumber(), 7);
    EXPECT_EQ(link->controllerMode(), 1);

    // A later reply with "host" 0 makes this phone the master again.
    script.host = 0;
    box.heartbeat().setScript(script);
    ASSERT_TRUE(linkAndWait(boxModel()));
    EXPECT_EQ(link->controllerMode(), 0);
    EXPECT_EQ(modes, (std::vector<int64_t>{1, 0}));
}

TEST_F(HeartbeatTest, ClearupWhileLinkedSendsExactlyOneDisconnect) {
    ASSERT_TRUE(linkAndWait(boxModel()));
    link->clearup();
    runPending();
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateUnlinked);
    EXPECT_EQ(Quendle::currentQuendle(), nullptr);
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kDisconnect) == 1; }));
    // The socket goes once the disconnect request has left.
    ASSERT_TRUE(env.runUntil([&] { return !link->heartbeatUDPSocket(); }));
    env.advance(3.0);
    drain();
    EXPECT_EQ(received(sim::link::kDisconnect), 1u);
    EXPECT_EQ(received(sim::link::kKeepAlive), 0u);
    EXPECT_EQ(stateNotifications(), (std::vector<int64_t>{1, 3, 0}));
}

TEST_F(HeartbeatTest, ClearupWhileLinkedClosesTheSocketEvenWhenTheDisconnectCannotBeSent) {
    const auto box = boxModel();
    ASSERT_TRUE(linkAndWait(box));
    box->setHost(std::string("no-such-host"));  // the disconnect request has nowhere to go
    link->clearup();
    runPending();
    EXPECT_EQ(link->heartbeatUDPSocket(), nullptr);
    env.advance(3.0);
    drain();
    EXPECT_EQ(link->heartbeatUDPSocket(), nullptr) << "no socket opens again while unlinked";
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateUnlinked);
    EXPECT_EQ(notes.count(HeartbeatExceptionNotificaton), 0u);
}

TEST_F(HeartbeatTest, ClearupWhileLinkingSaysGoodbyeOnceAndDropsTheSocketAtOnce) {
    silenceBox();
    link->linkToQuendle(boxModel());
    runPending();
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kConnect) == 1; }));
    link->clearup();
    runPending();
    EXPECT_EQ(link->heartbeatUDPSocket(), nullptr);
    env.advance(3.0);
    drain();
    EXPECT_EQ(received(sim::link::kConnect), 1u);
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kDisconnect) == 1; }));
    EXPECT_EQ(box.heartbeat().seats().linkedCount(), 0u);
    EXPECT_EQ(notes.count(HeartbeatExceptionNotificaton), 0u);
}

TEST_F(HeartbeatTest, RepliesAnnounceTheMirrorStateOrTheForegroundApplication) {
    sim::HeartbeatScript script;
    script.mirrorWord = 1;  // no JSON: keep-alive replies tell the mirror state
    box.heartbeat().setScript(script);
    ASSERT_TRUE(linkAndWait(boxModel()));
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return notes.count(ScreenMirrorStateDidChangeNotification) == 1; }));
    const auto mirror = notes.entries(ScreenMirrorStateDidChangeNotification)[0];
    EXPECT_TRUE(mirror.onMainThread);
    EXPECT_EQ(mirror.userInfo.at(ScreenMirrorStateKey), Value(true));

    Value game;
    game.set("id", 7);
    game.set("name", "com.kavrin.game");
    game.set("mode", 2);
    game.set("type", 1);
    script.appInfor = game;
    box.heartbeat().setScript(script);
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return notes.count(RemoteTopApplicationChangedNotofication) == 1; }));
    auto announced = notes.entries(RemoteTopApplicationChangedNotofication)[0];
    EXPECT_TRUE(announced.onMainThread);
    auto record = RemoteApplicationInfomationHolder::unwrap(announced.userInfo.at(RemoteTopApplicationKey));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->appIdentifier(), 7);
    EXPECT_TRUE(record->isPlayingMultiplayerGame());
    EXPECT_TRUE(record->oldShowScreenMirror());

    // The same application without its name keeps the name heard before.
    Value nameless;
    nameless.set("id", 7);
    nameless.set("mode", 2);
    script.appInfor = nameless;
    box.heartbeat().setScript(script);
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return notes.count(RemoteTopApplicationChangedNotofication) == 2; }));
    EXPECT_EQ(link->remoteAppInfo().appName(), "com.kavrin.game");
    EXPECT_EQ(notes.count(ScreenMirrorStateDidChangeNotification), 1u);

    // Keep-alives echo the application's identifier.
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return received(sim::link::kKeepAlive) == 4; }));
    const auto last = box.recorder().received(sim::BoxChannel::Heartbeat).back();
    ASSERT_TRUE(last.link && last.link->json);
    EXPECT_EQ((*last.link->json)["appInfor"]["id"].asInt64(), 7);
}

// Plain keep-alive replies take a shorter way to the main thread than replies that change the
// link, which go through the task queue; held up there, such a reply still announces its news
// before the plain replies that came after it announce the mirror state.
TEST_F(HeartbeatTest, PlainKeepAliveRepliesDoNotOvertakeAnEarlierReplyThatChangesTheLink) {
    ASSERT_TRUE(linkAndWait(boxModel()));
    const auto socket = link->heartbeatUDPSocket();
    ASSERT_TRUE(socket);
    const auto keepAlive = HeartBeatRequest::heartbeatRequestWithRemoteAppInfo({}).toData(0);
    const auto sendKeepAlive = [&] {
        socket->sendData(keepAlive, box.profile().host, box.profile().heartbeatPort, -1, LinkManager::kTagKeepAlive);
    };
    const auto repliesSent = [&] { return box.recorder().sent(sim::BoxChannel::Heartbeat).size(); };
    const size_t before = repliesSent();

    sim::HeartbeatScript script;
    Value game;
    game.set("id", 7);
    game.set("name", "com.kavrin.game");
    script.appInfor = game;
    box.heartbeat().setScript(script);
    link->taskQueue()->suspend();
    sendKeepAlive();
    ASSERT_TRUE(env.runUntil([&] { return repliesSent() == before + 1; }));
    box.heartbeat().setScript({});  // plain replies from here on
    for (int i = 0; i < 3; ++i) sendKeepAlive();
    ASSERT_TRUE(env.runUntil([&] { return repliesSent() == before + 4; }));
    env.runUntil([] { return false; }, 0.1);  // a plain reply that overtook would be announced meanwhile
    EXPECT_EQ(notes.count(ScreenMirrorStateDidChangeNotification), 0u);
    link->taskQueue()->resume();

    ASSERT_TRUE(env.runUntil([&] { return notes.count(ScreenMirrorStateDidChangeNotification) == 3; }));
    std::vector<std::string> news;
    for (const auto& name : notes.names())
        if (name != HeartbeatStateDidChangeNotification) news.push_back(name);
    EXPECT_EQ(news, (std::vector<std::string>{RemoteTopApplicationChangedNotofication,
                                              ScreenMirrorStateDidChangeNotification,
                                              ScreenMirrorStateDidChangeNotification,
                                              ScreenMirrorStateDidChangeNotification}));
    for (const auto& entry : notes.entries(ScreenMirrorStateDidChangeNotification)) EXPECT_TRUE(entry.onMainThread);
    EXPECT_EQ(link->remoteAppInfo().appIdentifier(), 7);

    // Once nothing waits on the task queue, plain replies take the short way again and keep the
    // link alive: past the nine seconds, with a keep-alive each second.
    for (int i = 0; i < 12; ++i) {
        env.advance(1.0);
        ASSERT_TRUE(env.runUntil([&] { return notes.count(ScreenMirrorStateDidChangeNotification) == 4u + i; }));
    }
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinked);
    EXPECT_EQ(notes.count(HeartbeatExceptionNotificaton), 0u);

    // The short way does not pass through the task queue at all.
    link->taskQueue()->suspend();
    sendKeepAlive();
    const bool announced = env.runUntil([&] { return notes.count(ScreenMirrorStateDidChangeNotification) == 16; });
    link->taskQueue()->resume();
    EXPECT_TRUE(announced);
}

// Link validity is measured on the monotonic up-time: jumps of the wall clock neither end a live
// link nor keep a dead one alive. The test swaps virtual clocks to jump wall time alone.
using WallClockJumpTest = BasicLinkFixture<false>;

TEST_F(WallClockJumpTest, ValidityFollowsTheMonotonicClock) {
    NotificationRecorder notes{{HeartbeatExceptionNotificaton}};
    auto clock = platform::VirtualClock::install();
    ASSERT_TRUE(linkAndWait(boxModel()));
    sim::link::ReplyFaults silent;
    silent.silent = true;
    box.heartbeat().setFaults(silent);

    const auto jump = [&](double wallSeconds) {
        platform::VirtualClock::Options options;
        options.uptime = clock->uptime();
        options.wallSeconds = platform::Clock::now().secondsSince1970 + wallSeconds;
        clock->uninstall();
        clock = platform::VirtualClock::install(options);
    };

    jump(+3600);  // an hour ahead
    clock->advance(2.0);
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinked);
    EXPECT_EQ(notes.count(HeartbeatExceptionNotificaton), 0u);

    jump(-7200);          // two hours back
    clock->advance(7.5);  // 9.5 s since the last reply: the tick at 9 s still found the link valid
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinked);
    clock->advance(1.0);  // the tick at 10 s gives up
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateUnlinked);
    ASSERT_EQ(notes.count(HeartbeatExceptionNotificaton), 1u);
    EXPECT_EQ(exceptionError(notes.entries(HeartbeatExceptionNotificaton)[0])->code(),
              HeartbeatErrorLinkedTimeout);
    clock->uninstall();
}

}  // namespace
}  // namespace quendle::testing
