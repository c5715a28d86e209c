// Speed tests against the probe peers in sim/probes: the IP probe's outcomes, the HTTP probe's
// request line and Host, target checks, a whole test run with its limits, and the results' way
// out in the next mixed upload (each result in the list of its own kind, rows gone after result 0).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FenwixFixture.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetFlow.h"
#include "sdk/fenwix/FenwixPersist.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixSpeed.h"
#include "sdk/fenwix/FenwixStrategy.h"
#include "sim/probes/Probes.h"
#include "tests/support/HeldPort.h"

namespace fenwixtest {
namespace {

using namespace fenwix;

// Runs the speed code against two loopback peers, an echo server and an HTTP server, which are
// started before each test body and stopped after it. The tests begin with direct calls on the
// tracker, go on to whole runs through the shared track handler, and end with the SDK uploading
// stored results to the simulated server. Switching the module on and giving the handler its
// targets are separate steps, and a run needs both. Settings, module and handler are reached
// through process-wide accessors, so whatever a test sets there is seen by the code under test
// without being passed in.
class SpeedTest : public FenwixTest {
protected:
    SpeedTest() {
        EXPECT_TRUE(echo.start(0));
        EXPECT_TRUE(http.start(0));
        // Changes a copy of the current settings and puts it back whole, so the fields not named
        // here keep their values. The timeouts are in seconds.
        auto settings = FenwixSettings::current();
        settings.probeIoTimeout = 0.3;  // the silent peer's wait, shortened
        settings.probeConnectTimeout = 2;
        FenwixSettings::set(settings);
    }
    ~SpeedTest() override {
        echo.stop();
        http.stop();
    }
    std::string httpUrl(const std::string& rest) { return "http://127.0.0.1:" + std::to_string(http.port()) + rest; }
    // A negative port stands for the echo server's own port, which is known only once the server
    // has started. Protocol 1 exchanges the echo packet, while protocol 0 just connects.
    FenwixIPSource ipTarget(int protocol = 1, int64_t port = -1) {
        FenwixIPSource t;
        t.ip = "127.0.0.1";
        t.port = port < 0 ? echo.port() : port;
        t.protocolType = protocol;
        return t;
    }
    // Counts stored rows, so results still waiting in memory are missed unless flushObjectsToDB
    // has run first. The tests use type 0 for IP results, 1 for domain results and 5 for host
    // results.
    int storedOfTypes(std::vector<int> types) {
        return FenwixSqlitePersistHandler::getDefaultHandler()->getObjectCountOfTypes(types, nullptr);
    }
    // The module on (as a strategy would switch it), with these targets.
    void enableWith(std::shared_ptr<FenwixSpeedMonitorStrategy> source) {
        FenwixAnalytics::getDefualtAnalytics()->analyticsEnabled = true;
        FenwixSpeedModule::sharedInstance()->enableModule();
        // The source may be null, which leaves the module on with nothing to probe.
        FenwixSpeedTrackHandler::getDefaultHandler()->setSpeedsource(std::move(source));
    }

    probes::EchoServer echo;
    probes::HttpProbeServer http;
    FenwixUrlSpeedTracker tracker;
};

// One probe per peer behaviour. The net flow adds the bytes sent to those received: a full echo
// gives 22 + 22 = 44, the short reply 22 + 1 = 23, and silence 22 + 0 = 22.
TEST_F(SpeedTest, EchoProbeOutcomes) {
    const platform::Data sent = speedEchoPacket(0);
    ASSERT_EQ(sent.size(), 22u);
    // Byte 7 holds the lowest byte of the number, which pins where it sits in the packet and its
    // byte order on the wire.
    EXPECT_EQ(sent[7], 0x1B);  // 20121115 = 0x0133061B
    struct Case {
        probes::EchoMode mode;
        int result;
        int netFlow;
        size_t errorBytes;
    } cases[] = {{probes::EchoMode::Echo, 0, 44, 0},
                 {probes::EchoMode::OneByteChanged, -10006, 44, 22},
                 {probes::EchoMode::Short, -10005, 23, 5},
                 {probes::EchoMode::Silent, -10005, 22, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        echo.setMode(c.mode);
        auto target = ipTarget();
        // Declared inside the loop so that a code left by one case cannot be taken for the next
        // one's; the check further down needs code 0 after a success.
        platform::Error error;
        auto r = tracker.testIPConnection(&target, &error);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->resultCode, c.result);
        EXPECT_EQ(r->netFlowUsed, c.netFlow);
        EXPECT_EQ(r->errorInfo.size(), c.errorBytes);
        // The peer gets the whole packet in every mode, the silent one included, so the failures
        // come from the reply and not from the sending.
        EXPECT_EQ(echo.lastReceived(), sent);
        EXPECT_GE(r->connectTime, 0);
        EXPECT_EQ(r->type, 0);
        // The error and the result code must agree: an error is set exactly when the result is not
        // 0.
        EXPECT_EQ(c.result == 0, error.code() == 0) << error.localizedDescription();
        if (c.mode == probes::EchoMode::OneByteChanged) {
            // A mismatching reply is kept in full in errorInfo. Index 21 is the last of the 22
            // bytes, the one the peer inverts.
            EXPECT_EQ(r->errorInfo[21], static_cast<uint8_t>(sent[21] ^ 0xFF));
            EXPECT_EQ(error.localizedDescription(), "rsp data not match in testConnectionSpeed");
        }
    }
}

// Covers the outcomes settled at or before the connect: success without a payload, a refused
// connection, and an address that is turned down untried.
TEST_F(SpeedTest, ConnectOnlyRefusedAndFarAddresses) {
    auto connectOnly = ipTarget(0);
    platform::Error error;
    auto r = tracker.testIPConnection(&connectOnly, &error);
    EXPECT_EQ(r->resultCode, 0);
    EXPECT_EQ(r->netFlowUsed, 0);
    // The echo server is new for this test, so an empty record means that protocol 0 sent no
    // packet at all.
    EXPECT_TRUE(echo.lastReceived().empty());

    // Must stay in scope until the probe below is done, as it is what keeps the port taken and
    // unanswered.
    const testsupport::HeldPort closed;
    auto refused = ipTarget(1, closed.port());
    EXPECT_EQ(tracker.testIPConnection(&refused, &error)->resultCode, -10002);
    EXPECT_EQ(error.localizedDescription(), "error connect to address in testConnectionSpeed");

    // Only loopback unless the process allows more: refused before any packet leaves.
    auto far = ipTarget(1, 9);
    far.ip = "0.0.0.0";  // not loopback by number (and nothing would leave the machine even if it were tried)
    // The code is the same -10002 as for a refused connect, so the log line is what tells the two
    // cases apart.
    EXPECT_EQ(tracker.testIPConnection(&far, &error)->resultCode, -10002);
    EXPECT_TRUE(logged("only loopback addresses may be probed"));
}

// Takes results through encodeData and setEncodeData, the form they have in the store, and checks
// set fields as well as untouched ones.
TEST_F(SpeedTest, ResultsKeepTheirFieldsThroughTheStoreArchive) {
    NSIPMonitor ip;
    // 4294967297 needs more than 32 bits. The narrower wire field drops the upper half, which
    // leaves 1.
    ip.destPort = (1LL << 32) + 1;
    ip.errorInfo = {1, 2, 3};
    ip.resultCode = -10006;
    NSIPMonitor ipBack;
    ASSERT_TRUE(ipBack.setEncodeData(*ip.encodeData()));
    EXPECT_EQ(ipBack.errorInfo, ip.errorInfo);
    EXPECT_EQ(ipBack.resultCode, -10006);
    speedmonitor::IpMonitor wire;
    ipBack.createObnModel(wire);
    EXPECT_EQ(wire.destPort, 1);  // the low 32 bits

    NSHostMonitor host;
    host.destUrl = "http://dest/";
    host.tcpTime = 7;
    NSHostMonitor hostBack;
    ASSERT_TRUE(hostBack.setEncodeData(*host.encodeData()));
    EXPECT_EQ(hostBack.destUrl, "http://dest/");
    EXPECT_EQ(hostBack.tcpTime, 7);
    EXPECT_EQ(hostBack.dnsTime, -1);  // not reached
    EXPECT_EQ(hostBack.type, 5);
}

// Accepted rows show the default ports of the two schemes, an explicit port, and a path that
// leaves out the query. Rejected rows hold a line break, a space, another scheme or no scheme.
TEST_F(SpeedTest, UrlParserTable) {
    struct Case {
        const char* text;
        bool ok;
        int port;
        const char* path;
    } cases[] = {{"http://h/a", true, 80, "/a"},
                 {"https://h/a", true, 443, "/a"},
                 {"http://h:8080/a?b=1", true, 8080, "/a"},
                 {"http://h/a\r\nX: y", false, 0, ""},
                 {"http://h/a b", false, 0, ""},
                 {"ftp://h/a", false, 0, ""},
                 {"not a url", false, 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = parseSpeedUrl(c.text);
        // An assertion and not an expectation, because the lines below dereference the result. The
        // port and path of rejected rows are placeholders that are not compared.
        ASSERT_EQ(u.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(u->port, c.port);
        EXPECT_EQ(u->path, c.path);
    }
    auto nul = parseSpeedUrl(std::string("http://h/a\0b", 12));
    EXPECT_FALSE(nul);
}

// Checks what the HTTP peer really received, for a domain target and then a host target, and that
// rejected texts do not reach it.
TEST_F(SpeedTest, DomainAndHostProbesSendTheirRequestLines) {
    FenwixDomainSource domain;
    domain.url = httpUrl("/a?b=1");
    platform::Error error;
    auto d = tracker.testDomainConnection(&domain, &error);
    ASSERT_TRUE(d);
    EXPECT_EQ(error.code(), 0) << error.localizedDescription();
    EXPECT_EQ(d->targetIp, "127.0.0.1");
    EXPECT_GE(d->reqSendTime, 1);
    EXPECT_GT(d->downFlow, 1);
    auto seen = http.requests();
    ASSERT_EQ(seen.size(), 1u);
    // An exact match, including the two spaces before HTTP/1.1. The peer still reads the target
    // without them.
    EXPECT_EQ(seen[0].requestLine, "GET /a?b=1  HTTP/1.1");
    EXPECT_EQ(seen[0].target, "/a?b=1");
    // The Host value carries no port, although the URL names one.
    EXPECT_EQ(seen[0].host, "127.0.0.1");

    // A host target: its whole host text is the request target, and it is reached at its ip and
    // port (the URL's own port 1 is never used).
    FenwixHostSource host;
    host.host = "http://127.0.0.1:1/whole?x=2";
    // This URL is not contacted; it just comes back as destUrl to label the result.
    host.url = "http://kept.example/";
    host.ip = "127.0.0.1";
    host.port = http.port();
    auto h = tracker.testHostConnection(&host, &error);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, 5);
    EXPECT_EQ(h->destUrl, "http://kept.example/");
    // The peer's list is cumulative, so the host probe is the second entry.
    seen = http.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "http://127.0.0.1:1/whole?x=2");
    EXPECT_EQ(seen[1].host, "127.0.0.1");

    // Texts that would break the request line are refused, untested.
    domain.url = httpUrl("/a\r\nInjected: 1");
    auto refused = tracker.testDomainConnection(&domain, &error);
    // A rejected target still yields a result object, whose times stay at -1 for steps that were
    // not reached.
    EXPECT_EQ(refused->dnsTime, -1);
    EXPECT_EQ(error.localizedDescription(), "can not parse url in testConnectionSpeed");
    host.host = "http://127.0.0.1/x\nInjected: 1";
    EXPECT_EQ(tracker.testHostConnection(&host, &error)->tcpTime, -1);
    // Still the two requests from above, so neither rejected text was sent.
    EXPECT_EQ(http.requests().size(), 2u);
}

// First the limit within one run, then the limit across the runs of a day, whose count is kept in
// the model under a day key and a value key.
TEST_F(SpeedTest, ARunStopsAtOneHundredProbesAndHonoursTheDailyLimit) {
    auto source = std::make_shared<FenwixSpeedMonitorStrategy>();
    // Protocol 0 makes each probe one bare connection, so the peer's connection count equals the
    // number of probes. 150 targets exceed the limit of 100 by a clear margin.
    for (int i = 0; i < 150; ++i) source->ipList.push_back(ipTarget(0));
    enableWith(source);
    auto handler = FenwixSpeedTrackHandler::getDefaultHandler();
    ASSERT_TRUE(handler->speedTrackCheck());
    handler->startSpeedTest();
    // The listener counts what it has accepted (the last may lag the client's close).
    env.runUntil([&] { return echo.connections() >= 100; }, 5.0);
    // The wait above ends as soon as 100 is reached; settling gives a 101st connection the chance
    // to show up before the exact comparison.
    settle();
    EXPECT_EQ(echo.connections(), 100u);
    EXPECT_TRUE(logged("WARN: reach max speed test count 100, will stop"));

    // With a limit of 3 and 3 runs counted today, no further run.
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    // Both keys are written before the reset, so that the new handler finds them. A count of 3
    // against a limit of 3 is already refused.
    model->setKey("AnaSpeedTrackCountDayKey", platform::Value(FenwixDeviceUtil::getDayTimeStr()));
    model->setKey("AnaSpeedTrackCountDayVal", platform::Value(3));
    FenwixSpeedTrackHandler::resetShared();
    // The shared handler was replaced, so the pointer must be fetched again and the source and
    // limit set anew.
    handler = FenwixSpeedTrackHandler::getDefaultHandler();
    handler->setSpeedsource(source);
    handler->maxDaySpeedTrackCount = 3;
    EXPECT_FALSE(handler->speedTrackCheck());
    EXPECT_TRUE(logged("WARN: maxDaySpeedTrackCount reached, will not start speed track again"));
    // Another day's count is forgotten.
    model->setKey("AnaSpeedTrackCountDayKey", platform::Value("2015-10-19"));
    FenwixSpeedTrackHandler::resetShared();
    handler = FenwixSpeedTrackHandler::getDefaultHandler();
    handler->setSpeedsource(source);
    handler->maxDaySpeedTrackCount = 3;
    EXPECT_TRUE(handler->speedTrackCheck());
    // The outdated count is removed from the model, not merely ignored.
    EXPECT_FALSE(model->getKey("AnaSpeedTrackCountDayVal"));
}

TEST_F(SpeedTest, TheApplicationsOwnSingleTestsAnswerNoAndTestNothing) {
    // The module is switched on first, so the refusals below are not due to a module that is off.
    enableWith(nullptr);
    auto target = ipTarget();
    FenwixDomainSource domain;
    domain.url = httpUrl("/own");
    FenwixHostSource host;
    host.host = "http://127.0.0.1/own-host";
    host.url = "http://dest/";
    host.ip = "127.0.0.1";
    host.port = http.port();
    EXPECT_FALSE(AnalyticsInterface::testSpeedIp(&target));
    EXPECT_FALSE(AnalyticsInterface::testSpeedIp(nullptr));
    EXPECT_FALSE(AnalyticsInterface::testSpeedDomain(&domain));
    EXPECT_FALSE(AnalyticsInterface::testSpeedHost(&host));
    settle();
    // Flushing first makes sure that a result still held in memory would be counted.
    FenwixLocalDataRecordInterface::sharedInstance()->flushObjectsToDB();
    EXPECT_EQ(storedOfTypes({0, 1, 5}), 0);
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(SpeedTest, EventParametersOfEachResultKind) {
    AnalyticsInterface::setGUID(std::string("g1"));
    AnalyticsInterface::setSessionid(std::string("s1"));
    NSIPMonitor ip;
    ip.resultCode = 0;
    // Small distinct times show up swapped fields, and A26 must be their sum: 5 + 1 + 2 + 3 = 11.
    ip.connectTime = 5, ip.reqSendTime = 1, ip.rspWaitTime = 2, ip.rspReadTime = 3;
    ip.netFlowUsed = 44;
    ip.destIp = "127.0.0.1";
    NSHostMonitor host;
    // Here A26 is 1 + 2 + 3 + 4 + 5 = 15, while A35 to A38 and A40 carry the single times.
    host.dnsTime = 1, host.tcpTime = 2, host.reqSendTime = 3, host.netWaitTime = 4, host.rspRecvTime = 5;
    host.targetIp = "127.0.0.2";
    // Joins the whole dictionary into one text, so a missing or an extra key fails the comparison
    // as well as a wrong value.
    const auto text = [](const platform::Value::Dictionary& d) {
        std::string out;
        for (const auto& [k, v] : d) out += k + "=" + v.description() + " ";
        return out;
    };
    EXPECT_EQ(text(ip.createSpeedIpEventParams()), "A1=10000 A2=g1 A25=1 A26=11 A27=44 A29=127.0.0.1 ");
    ip.resultCode = -10006;
    EXPECT_EQ(ip.createSpeedIpEventParams().at("A25"), platform::Value(false));
    // Domain results: the negated flag; no A34 (nothing sets the resolver's address); the host's
    // adds the session id.
    EXPECT_EQ(text(host.createSpeedDomainEventParams()),
              "A1=10000 A2=g1 A25=0 A26=15 A27=0 A35=1 A36=3 A37=4 A38=5 A39=127.0.0.2 A40=2 ");
    EXPECT_EQ(host.createHostIpEventParams().at("A76"), platform::Value("s1"));
}

// The host target is complete and could be probed, so the refusal comes from there being no IP or
// domain target beside it.
TEST_F(SpeedTest, HostTargetsAloneAreNoSource) {
    auto source = std::make_shared<FenwixSpeedMonitorStrategy>();
    FenwixHostSource host;
    host.host = host.url = httpUrl("/");
    host.ip = "127.0.0.1";
    host.port = http.port();
    source->hostList.push_back(host);
    enableWith(source);
    EXPECT_FALSE(FenwixSpeedTrackHandler::getDefaultHandler()->speedTrackCheck());
    EXPECT_TRUE(logged("ERROR: no speed source"));
}

// Follows targets of all three kinds from the strategy reply through the probes and the store to
// the upload. The targets must be set before start-up, as the first query fetches them.
TEST_F(SpeedTest, ServerTargetsAreProbedAndEveryResultLeavesInItsOwnListOfTheNextMixedUpload) {
    strategy::SpeedMonitorStrategy targets;
    targets.ipList.push_back({"127.0.0.1", echo.port(), 1, true});
    targets.domainList.push_back({httpUrl("/d"), 0, true, true});
    targets.hostList.push_back({"127.0.0.1", http.port(), "http://dest/", "http://127.0.0.1/h"});
    server.setSpeedTargets(targets);
    AnalyticsInterface::setDayMaxSpeedTrackCount(1);  // one run, whichever upload asks first
    startSdk();
    // The two requests are the strategy query and the mixed upload that follows it.
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(FenwixSpeedModule::sharedInstance()->isEnabled());
    env.runUntil([] { return !FenwixSpeedModule::sharedInstance()->isRunning(); }, 10.0);
    FenwixLocalDataRecordInterface::sharedInstance()->flushObjectsToDB();
    // The peers may count a connection slightly after the probe has finished, so their numbers are
    // awaited before they are compared.
    env.runUntil([&] { return echo.connections() >= 1 && http.requests().size() >= 2; }, 5.0);
    EXPECT_EQ(echo.connections(), 1u);
    EXPECT_EQ(http.requests().size(), 2u);
    ASSERT_EQ(storedOfTypes({0, 1, 5}), 3);

    // Forgets the start-up requests, so that index 0 below is the upload made here.
    server.clearRequests();
    ASSERT_TRUE(FenwixMixDataUploader::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(1));
    const auto r = server.requests()[0];
    ASSERT_TRUE(r.speed) << r.summary();
    EXPECT_EQ(r.speed->ipList.size(), 1u);
    EXPECT_EQ(r.speed->domainList.size(), 1u);  // the host result is not also a domain result
    ASSERT_EQ(r.speed->hostList.size(), 1u);
    EXPECT_EQ(r.speed->hostList[0].destUrl, "http://dest/");
    EXPECT_EQ(r.speed->ipList[0].resultCode, 0);
    EXPECT_EQ(storedOfTypes({0, 1, 5}), 0);  // gone after result 0
}

TEST_F(SpeedTest, TargetsOnAMixedReplyReplaceTheSpeedModulesAndRun) {
    // The speed module on, without targets: nothing runs until the mixed reply brings some.
    server.pushReply(*analyticsserver::parseScriptLine("module=2:on", server.defaultStrategy()));
    startSdk();
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(FenwixSpeedModule::sharedInstance()->isEnabled());
    // Gives the mixed upload a stored row to send; its reply is what brings the targets.
    AnalyticsInterface::onUserAction(std::string("e"), true, 0, 0);
    FenwixLocalDataRecordInterface::sharedInstance()->flushObjectsToDB();
    server.pushReply(*analyticsserver::parseScriptLine(
        "cmd=103 ip=127.0.0.1:" + std::to_string(echo.port()) + ":1", server.defaultStrategy()));
    server.clearRequests();
    ASSERT_TRUE(FenwixMixDataUploader::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(1));
    // Waits for the connection first, because isRunning is also false before the run has begun.
    env.runUntil([&] { return echo.connections() >= 1; }, 10.0);
    env.runUntil([] { return !FenwixSpeedModule::sharedInstance()->isRunning(); }, 10.0);
    settle();
    // Key 2 is the speed module's strategy, the same number the script line above switched on.
    auto sms = FenwixAnalytics::getDefualtAnalytics()->localStrategy()->getStrategyForKey(2)->sms;
    ASSERT_TRUE(sms);
    ASSERT_EQ(sms->ipList.size(), 1u);
    EXPECT_EQ(sms->ipList[0].port, echo.port());
    EXPECT_EQ(echo.connections(), 1u);
}

// A peer that answers a byte at a time, for as long as the reader stays: the probe's whole read is
// bounded (connect time-out + twice the I/O time-out), not only each receive.
TEST_F(SpeedTest, AnHttpPeerThatDripsItsReplyCannotHoldTheProbe) {
    auto settings = FenwixSettings::current();
    // With the fixture's 0.3 s I/O timeout the whole probe is bounded by 0.2 + 2 * 0.3 = 0.8 s,
    // about 16 bytes at this pace and far from 600.
    settings.probeConnectTimeout = 0.2;
    FenwixSettings::set(settings);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the thread does, so the probe can connect even if accept has not
    // been called yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    // The address was bound with port 0, so the port the system chose has to be read back for the
    // URL.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    constexpr int kDrips = 600;  // 30 s of reply at 50 ms a byte
    std::atomic<int> dripped{0};
    std::thread peer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char request[512];
        (void)::recv(fd, request, sizeof request, 0);
        for (int i = 0; i < kDrips; ++i) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the test process.
            if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;  // the probe has gone
            ++dripped;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(fd);
    });
    FenwixDomainSource domain;
    domain.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/drip";
    platform::Error error;
    auto result = tracker.testDomainConnection(&domain, &error);
    // Sampled as soon as the probe returns and before the join, since the peer may send a few more
    // bytes before it notices the close.
    const int whenDone = dripped.load();
    // The thread uses this function's locals by reference, so it has to end before they go and
    // before the listener is closed.
    peer.join();
    ::close(listener);
    ASSERT_TRUE(result);
    EXPECT_LT(whenDone, kDrips);
    EXPECT_LT(result->downFlow, kDrips);
    EXPECT_TRUE(logged("WARN: http speed probe stopped reading"));
}

}  // namespace
}  // namespace fenwixtest
