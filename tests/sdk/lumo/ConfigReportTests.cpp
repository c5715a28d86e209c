// The SDK configuration (its requests, replies, file and refresh period on the virtual clock) and
// the usage reports' requests as the recording server sees them.
#include <gmock/gmock.h>

#include <fstream>

#include "LumoFixture.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"

namespace lumotest {
namespace {

using lumo::ConfigManager;
using lumo::VQDataReport;
using lumoserver::LumoServer;
using platform::Value;

// Tests of the configuration singleton. They go through config() again after each
// resetForTesting(), because a pointer taken earlier would still refer to the old instance and its
// values in memory instead of what the file holds.
class ConfigTest : public LumoTest {
protected:
    std::shared_ptr<ConfigManager> config() { return ConfigManager::GetInstance(); }
    // Sends both requests and waits until both replies were handled.
    void fetch() {
        auto c = config();
        c->setAppid("255");
        c->requestConfig();
        c->requestSDKWebViewConfig();
        // The pending count falls to zero once both replies have been handled, not merely
        // received, so callers can check stored values straight away. A failed ASSERT here leaves
        // this helper, not the calling test.
        ASSERT_TRUE(env.runUntil([&] { return c->pendingRequestCount() == 0; }));
    }
    bool fileExists() { return platform::fileExistsAtPath(config()->path()); }
};

TEST_F(ConfigTest, FirstLaunchServesDefaultsAndSendsBothRequestsWithTheirKeys) {
    auto c = config();
    // These values are read before any reply has come, so they are the built-in defaults. The
    // server switch starts at 0, which makes its later change to 1 visible.
    EXPECT_TRUE(c->isDataReportEnable());
    EXPECT_EQ(c->getServerSDKWebLumoShare(), 0);
    EXPECT_EQ(c->getThirdAppSDKWebLumoShare(), 2);
    fetch();
    auto policy = server.requestsFor(LumoServer::kPolicyPath);
    ASSERT_EQ(policy.size(), 1u);
    EXPECT_EQ(policy[0].method, "GET");
    // The keys come out of the query in sorted order, so the expected list is alphabetical and
    // doesn't reflect the order in the link.
    std::vector<std::string> keys;
    for (auto& [k, v] : policy[0].query) keys.push_back(k);
    EXPECT_THAT(keys, ::testing::ElementsAre("client_id", "format", "oauth_consumer_key", "sdkp", "sdkv",
                                             "status_machine", "status_os", "status_version"));
    EXPECT_EQ(policy[0].query["status_version"], "9");  // the default system version 9.3.2
    auto share = server.requestsFor(LumoServer::kShareLimitPath);
    ASSERT_EQ(share.size(), 1u);
    EXPECT_EQ(share[0].query["appid"], "255");
    EXPECT_EQ(c->getServerSDKWebLumoShare(), 1);  // the built-in subcode 0
    EXPECT_TRUE(fileExists());
}

TEST_F(ConfigTest, ShareLimitSubcodeSetsTheServerSwitch) {
    // Just an explicit subcode of 0 gives 1; another value, or none, gives 2. Ending on the 0 case
    // also shows that the switch can go back from 2 to 1.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {R"({"ret":0,"subcode":7})", 2}, {R"({"ret":0})", 2}, {R"({"ret":0,"subcode":0})", 1}};
    for (const auto& [body, expected] : cases) {
        server.pushReply(LumoServer::kShareLimitPath, {200, body});
        config()->requestSDKWebViewConfig();
        ASSERT_TRUE(env.runUntil([&] { return config()->pendingRequestCount() == 0; }));
        EXPECT_EQ(config()->getServerSDKWebLumoShare(), expected) << body;
    }
}

TEST_F(ConfigTest, UpdateConfigFollowsTheStoredPeriodOnTheClock) {
    // Common_frequency is kept under the name ConfigTimeFrequency and counts hours, so 1 means
    // 3600 seconds after the save.
    server.setDefaultReply(LumoServer::kPolicyPath, {200, R"({"ret":0,"Common_frequency":1})"});
    fetch();
    EXPECT_EQ(Value(config()->config())["ConfigTimeFrequency"], Value(1));
    server.clearRequests();
    // The steps bracket the limit: 3540 seconds is too early, 3600 is still not enough, and 3660
    // finally sends both requests. The period must be exceeded, not just reached.
    env.advance(59 * 60);
    config()->updateConfig();
    env.advance(60);  // exactly one hour after the save: not yet
    config()->updateConfig();
    // Runs the loop briefly so that a request sent too early would reach the server before the
    // count is read.
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(server.requestCount(), 0u);
    env.advance(60);
    config()->updateConfig();
    ASSERT_TRUE(waitForRequests(2));
}

TEST_F(ConfigTest, ErrorRepliesChangeNothingAndReportsOffIsStored) {
    // Both bodies carry values that would change the configuration, but their non-zero ret makes
    // the reply an error, so the values are ignored and no file is written.
    server.pushReply(LumoServer::kPolicyPath, {200, R"({"ret":100000,"Common_ta_enable":0})"});
    server.pushReply(LumoServer::kShareLimitPath, {200, R"({"ret":100000,"subcode":0})"});
    fetch();
    EXPECT_TRUE(config()->isDataReportEnable());
    EXPECT_FALSE(fileExists());
    server.pushReply(LumoServer::kPolicyPath, {200, R"({"ret":0,"Common_ta_enable":0})"});
    fetch();
    EXPECT_FALSE(config()->isDataReportEnable());
    // Dropping the instance forces the next config() to read the file, which shows that the
    // switched-off reports were saved and not just held in memory.
    ConfigManager::resetForTesting();
    EXPECT_FALSE(config()->isDataReportEnable());
}

TEST_F(ConfigTest, ADamagedFileReadsAsMissingAndIsReplacedByTheNextSave) {
    // The path is taken first, then the instance is dropped, so that the next one reads the
    // damaged file and not values it already has in memory.
    const std::string path = config()->path();
    ConfigManager::resetForTesting();
    std::ofstream(path) << "\x01 not a property list";
    EXPECT_TRUE(config()->isDataReportEnable());
    // Saving replaces the damaged file. After another reset the 2 can come just from disk, and the
    // report switch still has its default.
    config()->updateServerSDKWebLumoShare(2);
    ConfigManager::resetForTesting();
    EXPECT_EQ(config()->getServerSDKWebLumoShare(), 2);
    EXPECT_TRUE(config()->isDataReportEnable());
}

using ReportTest = LumoTest;

TEST_F(ReportTest, LegacyReportParameters) {
    // Four calls are made and one of them, without its first value, returns false. Two requests
    // arrive, so a true result doesn't by itself mean that something was sent.
    EXPECT_TRUE(VQDataReport::reportData(1, std::string("a"), std::string("1"), std::nullopt));
    EXPECT_FALSE(VQDataReport::reportZovuriData(std::nullopt, std::string("1"), std::nullopt));
    EXPECT_TRUE(VQDataReport::reportDataWithTime(0, std::string("act"), std::string("255"), 2.9, std::nullopt));
    EXPECT_TRUE(VQDataReport::reportZovuriData(std::string("act"), std::nullopt, std::string("v")));
    ASSERT_TRUE(waitForRequests(2));
    auto requests = server.requestsFor(LumoServer::kLegacyReportPath);
    ASSERT_EQ(requests.size(), 2u);
    // The two requests may arrive in either order, so they are sorted by length, the longer target
    // first. In it the time 2.9 appears as elt=2, cut and not rounded.
    std::sort(requests.begin(), requests.end(), [](auto& a, auto& b) { return a.target.size() > b.target.size(); });
    EXPECT_EQ(requests[0].target, "/report/report?elt=2&nValue=act&qver=ios.SDK.1.8&strValue=255&tag=0");
    EXPECT_EQ(requests[1].target, "/report/report?");
}

TEST_F(ReportTest, CgiReportsEscapeTheirValuesAndFallBackToLiteralIds) {
    // The tail shared by both report links. The spaces in the version and the application name are
    // written as %20.
    const std::string common = "os_ver=9.3.2&sdk_ver=2.9&boundid=com.quendle.companion&app_ver=1.0%20b&"
                               "packagename=Quendle%20Remote";
    const std::string base = server.url() + LumoServer::kReportCgiPath;
    // No ids are stored yet, so the literal words appId and openid stand in their places.
    EXPECT_EQ(VQDataReport::cgiLoginReportURL(0),
              base + "?platform=2&act_type=5&login_status=0&need_user_auth=0&via=2&uin=1000&app_id=appId&result=0&"
                     "openid=openid&report_type=1&" + common);
    lumo::LumoApiDatastore::instance().setAppId("255");
    lumo::LumoApiDatastore::instance().setOpenId("o&p=1");
    // The arguments are all different so that a swapped pair would show: type=2, to_type=3,
    // act_type=4 and call_source=6. The open id's own & and = are escaped, which keeps it one
    // value.
    EXPECT_EQ(VQDataReport::cgiShareReportURL(1, 2, 3, 4, 5, 6),
              base + "?platform=2&type=2&to_type=3&act_type=4&via=2&uin=1000&to_uin=0&call_source=6&app_id=255&"
                     "result=1&openid=o%26p%3D1&report_type=5&" + common);
    // The report goes out as a POST with an empty body, with its values in the query. The server's
    // decoded copy gives back the original open id and the name with its space.
    VQDataReport::cgiStatisticReport(0, 3);
    ASSERT_TRUE(waitForRequests(1));
    auto r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.query["openid"], "o&p=1");
    EXPECT_EQ(r.query["packagename"], "Quendle Remote");
}

TEST_F(ReportTest, CheckReportCarriesTheDetailFragmentInsideTheEncodedData) {
    lumo::LumoApiDatastore::instance().setAppId("255");
    VQDataReport::reportCheck("share", 0, 7, std::string("type=1"));
    VQDataReport::reportCheck("login", 1, 0, std::nullopt);
    ASSERT_TRUE(waitForRequests(2));
    auto requests = server.requestsFor(LumoServer::kCheckPath);
    ASSERT_EQ(requests.size(), 2u);
    // Arrival order isn't fixed, so each request is filed under the command found in its data.
    std::map<std::string, std::string> byCmd;
    for (auto& r : requests) {
        EXPECT_EQ(r.query["domain"], "opensdk.quendle.test");
        EXPECT_EQ(r.query["cgi"], "opensdk");
        byCmd[r.query["data"].find("cmd=share") != std::string::npos ? "share" : "login"] = r.query["data"];
    }
    // The data value is itself a query string, decoded once by the server. The detail "type=1" is
    // inserted as it stands between appid and platform; without a detail, as in the login line,
    // those two simply follow each other.
    EXPECT_EQ(byCmd["share"], "result=0&code=7&openid=&appid=255&type=1&platform=2&sdk_ver=2.9&cmd=share&"
                              "os_ver=9.3.2&model_Name=iPhone");
    EXPECT_EQ(byCmd["login"], "result=1&code=0&openid=&appid=255&platform=2&sdk_ver=2.9&cmd=login&"
                              "os_ver=9.3.2&model_Name=iPhone");

    // Ids that hold the data's own separators stay one value each.
    lumo::LumoApiDatastore::instance().setOpenId(std::string("o&cmd=evil"));
    lumo::LumoApiDatastore::instance().setAppId(std::string("2=5"));
    VQDataReport::reportCheck("share", 0, 7, std::nullopt);
    // The server still holds the two earlier requests, so the third is awaited and the last one
    // taken.
    ASSERT_TRUE(waitForRequests(3));
    const auto data = server.requestsFor(LumoServer::kCheckPath).back().query["data"];
    // Ids are escaped inside the data as well as with it. Unescaped, this open id would add a
    // second cmd pair.
    EXPECT_EQ(data, "result=0&code=7&openid=o%26cmd%3Devil&appid=2%3D5&platform=2&sdk_ver=2.9&cmd=share&"
                    "os_ver=9.3.2&model_Name=iPhone");
    // Parsing the data once more, as a receiver would, returns both ids whole and leaves cmd as
    // share.
    const auto pairs = LumoServer::parseQuery(data);
    EXPECT_EQ(pairs.at("openid"), "o&cmd=evil");
    EXPECT_EQ(pairs.at("appid"), "2=5");
    EXPECT_EQ(pairs.at("cmd"), "share");
}

}  // namespace
}  // namespace lumotest
