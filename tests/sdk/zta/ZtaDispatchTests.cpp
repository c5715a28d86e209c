// Report dispatch against the simulated endpoint, online configuration and the connect-time test.
#include <mutex>

#include "ZtaFixture.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/chirra/ZTA/ZQOZTAConfig.h"
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"
#include "sdk/chirra/ZTA/ZQOZTADispatcher.h"
#include "sdk/chirra/ZTA/ZQOZTAHelper.h"
#include "tests/support/ClockSteps.h"
#include "tests/support/ConsoleLines.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/HeldPort.h"
#include "tests/support/PeakMemory.h"

namespace ztatest {
namespace {

using namespace chirra::zta;
using platform::Data;
using platform::Value;

// A send's outcome, written by its completion on the dispatcher's queue and read by the test.
class Outcome {
public:
    // The callback keeps a plain pointer to this object, so the Outcome must outlive the send. The
    // tests wait for the value before it goes out of scope.
    ZQOZTADispatcher::EventCallback callback() {
        return [this](bool ok, std::shared_ptr<ZQOZTAEvent>) {
            std::lock_guard lock(mutex_);
            value_ = ok;
        };
    }
    // Empty means that the completion has not run yet, which is different from false, a send that
    // failed.
    std::optional<bool> value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<bool> value_;
};

// A JSON array text of exactly `n` bytes.
std::string arrayOf(size_t n) { return "[\"" + std::string(n - 4, 'a') + "\"]"; }

class DispatchTest : public ZtaTest {
protected:
    std::shared_ptr<ZQOZTADispatcher> dispatcher = ZQOZTADispatcher::getInstance();
    // One exchange on the dispatcher's queue, where sends run.
    bool exchange(const std::string& body) {
        bool ok = false;
        // sync() returns only after the block has run, so ok is set, and the references to the
        // locals are valid, for as long as they are used.
        dispatcher->queue()->sync([&] { ok = dispatcher->nsRequest(Data(body.begin(), body.end()), nullptr); });
        return ok;
    }
};

TEST_F(DispatchTest, BodiesFromTwoHundredFiftySixBytesAreGzippedBehindTheirLength) {
    // The two sizes lie on either side of the limit: 255 bytes are only enciphered, 256 are
    // compressed first.
    ASSERT_TRUE(exchange(arrayOf(255)));
    ASSERT_TRUE(exchange(arrayOf(256)));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].encoding, "rc4");
    EXPECT_EQ(requests[0].json, arrayOf(255));
    EXPECT_EQ(requests[1].encoding, "rc4,gzip");
    // The cipher is outermost and covers the length as well, so the raw body is deciphered before
    // the first bytes can be read.
    const Data plain = ztaserver::rc4(requests[1].raw, ztaserver::ZtaServer::kDefaultKey);
    // The prefix is the length before compression, four bytes with the highest first: 256 is
    // 0x00000100.
    EXPECT_EQ(Data(plain.begin(), plain.begin() + 4), (Data{0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(requests[1].json, arrayOf(256));
}

TEST_F(DispatchTest, OnlyStatus200WithRetZeroIsSuccess) {
    using Fault = ztaserver::Reply::Fault;
    // Both conditions are needed: the reply with status 500 holds a ret of 0 and still fails. A
    // ret of 0 may be a number or a string, but it must be a member of an object, so the array
    // "[0]" fails.
    const struct {
        const char* name;
        ztaserver::Reply reply;
        bool ok;
    } cases[] = {
        {"ret 0", {.body = R"({"ret":0})"}, true},
        {"ret \"0\"", {.body = R"({"ret":"0"})"}, true},
        {"RC4 in capitals", {.body = R"({"ret":0})", .encipher = true}, true},
        {"ret 1", {.body = R"({"ret":1})"}, false},
        {"no ret", {.body = R"({"cfg":{}})"}, false},
        {"not JSON", {.fault = Fault::Garbage}, false},
        {"array", {.body = "[0]"}, false},
        {"empty", {.fault = Fault::Empty}, false},
        {"500", {.status = 500, .body = R"({"ret":0})"}, false},
    };
    for (const auto& c : cases) {
        server.pushReply(c.reply);
        EXPECT_EQ(exchange("[]"), c.ok) << c.name;
    }
}

TEST_F(DispatchTest, ASilentServerTimesOutAfterTenSeconds) {
    server.pushReply({.fault = ztaserver::Reply::Fault::Slow});
    Outcome result;
    dispatcher->sendEvent(custom("slow"), result.callback());
    // The clock may move only once the request is at the server, or the seconds could pass before
    // the exchange has begun.
    ASSERT_TRUE(env.runUntil([&] { return server.requestCount() == 1; }));
    // 9.9 s leave the send open, and the further 0.1 s reach exactly 10 s, so the test pins the
    // limit from both sides.
    env.advance(9.9);
    EXPECT_FALSE(result.value().has_value());
    env.advance(0.1);
    ASSERT_TRUE(env.runUntil([&] { return result.value().has_value(); }));
    EXPECT_FALSE(*result.value());
}

// A hostile endpoint: a reply marked gzip that would inflate to 32 MiB (a report's reply is never
// inflated), one that drips a byte a second, one that goes silent after its first bytes, one whose
// headers never end. Each send fails with its line within the 10 s of an exchange, the process
// grows by a few MB at most, and the next send goes.
TEST_F(DispatchTest, HostileEndpointsFailTheSendWithALineAndTheNextGoes) {
    testsupport::ConsoleLines console;
    const std::string url = server.url();
    // The dripping and the silent reply share this line. With a byte every second there is never a
    // gap of 10 s, so the limit must cover the whole exchange and not the time since the last
    // byte.
    const std::string timedOut = "UrlConnection: the request to " + url + " timed out after 10 s";
    const struct {
        const char* script;
        // Left empty where no console line is checked.
        std::string line;
    } cases[] = {
        {"bomb", ""},
        {"drip", timedOut},
        {"silent", timedOut},
        {"headers", "UrlConnection: the headers of " + url + " are longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        auto reply = ztaserver::parseScriptLine(c.script);
        ASSERT_TRUE(reply) << c.script;
        server.pushReply(*reply);
        // Each pass also makes a plain exchange at its end, so the wait compares with the count
        // taken here and not with a fixed number.
        const size_t before = server.requestCount();
        // Made before the send and anew for each case, so growth is measured for one reply at a
        // time.
        testsupport::PeakMemory memory;
        Outcome result;
        dispatcher->sendEvent(custom(c.script), result.callback());
        ASSERT_TRUE(env.runUntil([&] { return server.requestCount() > before; })) << c.script;
        // The clock is moved only for a reply that stalls; the other cases have to fail without
        // any time passing.
        if (simscripted::needsClock(reply->stall)) testsupport::advanceInSteps(env, ZQOZTADispatcher::kTimeoutSeconds);
        ASSERT_TRUE(env.runUntil([&] { return result.value().has_value(); })) << c.script;
        EXPECT_FALSE(*result.value()) << c.script;
        if (!c.line.empty()) EXPECT_TRUE(console.contains({c.line})) << c.script;
        EXPECT_LT(memory.growth(), testsupport::PeakMemory::kSlack / 4) << c.script;
        // No reply was pushed for this one, so it gets the server's usual answer and shows that
        // the failed send has not blocked the queue.
        EXPECT_TRUE(exchange("[]")) << c.script;
    }
}

TEST_F(DispatchTest, OversizedEventCompletesAsDeliveredWithoutSending) {
    auto big = custom("big");
    // The 5000 characters of this one value push the event over the size limit.
    big->kvs = Value::Dictionary{{"x", std::string(5000, 'x')}};
    std::optional<bool> ok;
    bool withEvent = true;
    // The result is read right after the call with no wait, so for an oversized event the
    // completion has to run before sendEvent() returns.
    dispatcher->sendEvent(big, [&](bool success, std::shared_ptr<ZQOZTAEvent> e) {
        ok = success;
        withEvent = e != nullptr;
    });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    // Success comes with a null event, so a completion must check the pointer before using it,
    // even when the send is reported as good.
    EXPECT_FALSE(withEvent);
    // Without a JSON form nothing is sent and no completion runs.
    auto bad = custom("bad");
    // Raw bytes have no JSON form, so the whole event cannot be written as text.
    bad->args = Value::Array{Value(Data{1})};
    bool called = false;
    dispatcher->sendEvent(bad, [&](bool, std::shared_ptr<ZQOZTAEvent>) { called = true; });
    // Lets any queued work finish first; otherwise a completion that came late would go unnoticed.
    dispatcher->drain();
    EXPECT_FALSE(called);
    EXPECT_EQ(server.requestCount(), 0u);
}

// Builds a server reply with one configuration of type 1. The text c goes in as it is, so it must
// itself be JSON, such as {"rs":4}.
Value sdkConfig(uint32_t version, const std::string& c) {
    return Value::fromJSON(R"({"cfg":{"1":{"c":)" + c + R"(,"v":)" + std::to_string(version) + R"(,"m":"d"}}})").value();
}

TEST_F(DispatchTest, ConfigurationOnlyFromASuccessfulReply) {
    auto holder = ZQOZTADataConfigHolder::initSingleton({});
    const std::string cfg = R"({"1":{"c":{"rs":2},"v":3,"m":"d"}})";
    // The configuration is well formed and only the ret of 1 is wrong, so nothing else can be the
    // reason for its rejection.
    server.pushReply({.body = R"({"ret":1,"cfg":)" + cfg + "}"});
    Outcome first, second;
    dispatcher->sendEvent(custom("a"), first.callback());
    ASSERT_TRUE(env.runUntil([&] { return first.value().has_value(); }));
    dispatcher->drain();
    // 3 is the strategy in force before any configuration, as the check after the reset in
    // StoredConfigurationIsAppliedAtTheNextStart shows.
    EXPECT_EQ(ZQOZTAConfig::getInstance()->reportStrategy(), 3);
    // The same configuration with the same version is accepted now, so the rejected reply did not
    // leave its version behind.
    server.pushReply({.body = R"({"ret":0,"cfg":)" + cfg + "}", .encipher = true});
    dispatcher->sendEvent(custom("b"), second.callback());
    ASSERT_TRUE(env.runUntil([&] { return second.value().has_value(); }));
    dispatcher->drain();
    EXPECT_TRUE(*second.value());
    EXPECT_EQ(ZQOZTAConfig::getInstance()->reportStrategy(), 2);
}

class ConfigTest : public ZtaTest {
protected:
    std::shared_ptr<ZQOZTADataConfigHolder> holder = ZQOZTADataConfigHolder::initSingleton({});
    std::shared_ptr<ZQOZTAConfig> config = ZQOZTAConfig::getInstance();
    uint32_t version = 0;
    // The version is raised before each use, because a configuration whose version is already held
    // is ignored.
    void apply(const std::string& c) { holder->updateOnlineConfig(sdkConfig(++version, c)); }
};

TEST_F(ConfigTest, VersionsStrategyAndReplyGates) {
    apply(R"({"rs":4})");
    EXPECT_EQ(config->reportStrategy(), 4);
    holder->updateOnlineConfig(sdkConfig(version, R"({"rs":2})"));  // same version
    EXPECT_EQ(config->reportStrategy(), 4);
    auto withMid = sdkConfig(++version, R"({"rs":2})");
    // The version is new this time, so it is the added "mid" that makes the holder leave this
    // reply alone.
    withMid.set("mid", "x");
    holder->updateOnlineConfig(withMid);
    EXPECT_EQ(config->reportStrategy(), 4);
    // Zero, a negative number and a number in quotes are all refused. The strategy is stricter
    // here than the ret of a reply, which may be a string.
    for (const char* rs : {"0", "-1", "\"2\""}) {
        apply(std::string(R"({"rs":)") + rs + "}");
        EXPECT_EQ(config->reportStrategy(), 4) << rs;
    }
    ZQOZTADataConfig array;
    // The content must be an object. This decodes into an object of its own, so the holder's
    // configuration is not touched.
    EXPECT_FALSE(array.decode(Value::fromJSON(R"({"c":[1],"v":9,"m":"d"})").value()));
    // The three refused strategies had versions 3, 4 and 5, and the holder is at 5: a bad value is
    // skipped, but its configuration still counts as received.
    EXPECT_EQ(holder->getConfig(1)->version, version);
}

TEST_F(ConfigTest, HibernateAndKill) {
    // Reporting is switched off from 1.4.6 upwards. The parts are compared as numbers: as text
    // "1.10" would sort before "1.4.6" and leave reporting on.
    const struct {
        const char* version;
        bool enabled;
    } cases[] = {{"1.4.5", true}, {"1.4.6", false}, {"1.5", false}, {"1.10", false}};
    for (const auto& c : cases) {
        // The previous case may have switched reporting off, so each one starts with it on.
        config->setStatEnable(true);
        apply(std::string(R"({"__HIBERNATE__":")") + c.version + "\"}");
        EXPECT_EQ(config->statEnable(), c.enabled) << c.version;
    }
    auto helper = ZQOZTAHelper::getInstance();
    helper->setZTAEnableFlag(true);
    // A kill applies only where its conditions match the device: the first model does not match
    // and changes nothing, the second one does.
    apply(R"({"__ZTA_KILL__":{"md":"iPad"}})");
    EXPECT_TRUE(helper->checkZTAEnable());
    apply(R"({"__ZTA_KILL__":{"md":"iPhone"}})");
    EXPECT_FALSE(helper->checkZTAEnable());
}

TEST_F(ConfigTest, StoredConfigurationIsAppliedAtTheNextStart) {
    apply(R"({"rs":5})");
    // The configuration must be written before the store is reset, or the next start would find
    // nothing to read.
    ZQOZTAStore::getInstance()->drain();
    ZQOZTADataConfigHolder::resetForTesting();
    ZQOZTAStore::resetForTesting();
    ZQOZTAConfig::resetForTesting();
    // Back at 3, which proves that the 5 found below comes from the store and not from a value
    // left in memory.
    EXPECT_EQ(ZQOZTAConfig::getInstance()->reportStrategy(), 3);
    ZQOZTADataConfigHolder::initSingleton({});
    EXPECT_EQ(ZQOZTAConfig::getInstance()->reportStrategy(), 5);
}

TEST_F(ConfigTest, ConnectTestRecordsEachTargetAndStoresOneEvent) {
    ztaserver::TcpListener open;
    ASSERT_TRUE(open.start());
    // Kept in scope to the end of the test, since the connection attempts to its port come later.
    const testsupport::HeldPort closed;
    const uint16_t closedPort = closed.port();
    std::string text = "127.0.0.1," + std::to_string(open.port()) + ";;127.0.0.1," + std::to_string(closedPort) +
                       ";127.0.0.1;0.0.0.0,80;127.0.0.1,99999";
    // Five more make ten targets. Only the first eight are tried, so three of these are reached.
    for (int i = 0; i < 5; ++i) text += ";127.0.0.1," + std::to_string(open.port());
    apply(R"({"__ZTA_TEST_SPEED__":")" + text + "\"}");
    // The connection attempts run on the holder's queue, so their results can be read only after
    // this.
    holder->drain();
    auto sp = Value::fromJSON(config->sp().value_or(""));
    ASSERT_TRUE(sp && sp->isArray());
    ASSERT_EQ(sp->count(), 8u);  // ten targets named, eight tried
    const Value& a = (*sp)[size_t{0}];
    EXPECT_EQ(a["st"], Value(0));
    EXPECT_EQ(a["rip"], Value("127.0.0.1"));
    EXPECT_TRUE(a["tm"].isInteger());
    EXPECT_EQ((*sp)[size_t{1}]["st"], Value(-1));
    // A target without a port is tried on port 80.
    EXPECT_EQ((*sp)[size_t{2}]["pt"], Value(80));
    const Value& refused = (*sp)[size_t{3}];
    EXPECT_EQ(refused["st"], Value(-1));
    EXPECT_TRUE(refused["rip"].isNull());  // "this network" is never connected to
    EXPECT_EQ((*sp)[size_t{4}]["st"], Value(-1));  // no such port
    // The first target and the three of the repeated ones that fall within the eight: 1 + 3 = 4.
    // The two beyond the limit were never connected to.
    EXPECT_EQ(open.accepted(), 4);
    EXPECT_EQ(config->cn(), "WIFI");
    auto events = rows();
    // All eight results travel in a single event, whose sp is the same text that the configuration
    // keeps.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event["et"], Value(1004));
    EXPECT_EQ(events[0].event["sp"], Value(*config->sp()));
    // Picked up at the store's next recount, not before.
    EXPECT_EQ(ZQOZTAStore::getInstance()->storedEventCount(), 0u);
}

// A second endpoint on a port in use fails to start, as any server would, rather than sharing the
// port and silently taking part of the first one's reports.
TEST_F(DispatchTest, ASecondEndpointCannotTakeAPortInUse) {
    ztaserver::ZtaServer second;
    EXPECT_FALSE(second.start(server.port()));
    ZQOZTADispatcher::getInstance()->send(custom("only"), nullptr);
    // The report has to arrive at the first endpoint before the zero below means anything.
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(second.requestCount(), 0u);
}

// An endpoint whose reply never ends costs no more than the reply bound: the send fails there.
TEST_F(DispatchTest, AnEndlessReplyStopsAtTheBound) {
    // A chunked reply announces no total length, so the bound can only be kept by counting the
    // bytes as they come in.
    testsupport::EndlessHttpServer endless(testsupport::EndlessHttpServer::Mode::Chunked, "json");
    ZQOZTAConfig::getInstance()->setStatReportURL(endless.url("/mstat/report"));
    testsupport::PeakMemory memory;
    EXPECT_FALSE(exchange(arrayOf(40)));
    // Exactly one request: going over the bound fails the send and does not cause another try.
    EXPECT_EQ(endless.requests(), 1);
    EXPECT_LT(memory.growth(), 2 * ZQOZTADispatcher::kMaxReplyBytes + testsupport::PeakMemory::kSlack);
    // Without a URL of its own the configuration falls back to the test's usual endpoint, where
    // the same body now goes through.
    ZQOZTAConfig::getInstance()->setStatReportURL(std::nullopt);
    EXPECT_TRUE(exchange(arrayOf(40)));
}

}  // namespace
}  // namespace ztatest
