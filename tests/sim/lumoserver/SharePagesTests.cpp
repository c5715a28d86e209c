// The simulated share pages as a browser or the SDK's window gets them: served at their paths,
// the share's values shown as text and handed to the script as JSON that no value can break out
// of, the server's plan in the script, and the plan's text form; presence and the preview pictures.
#include <gmock/gmock.h>
#include <httplib.h>

#include <thread>

#include "platform/core/Value.h"
#include "sim/lumoserver/SharePages.h"
#include "sim/lumoserver/UploadServer.h"

namespace {

using namespace lumoserver;
using ::testing::HasSubstr;
using ::testing::Not;

// Percent-encodes a query value byte by byte: letters and digits stay, "<k>" becomes "%3Ck%3E",
// and a character of several UTF-8 bytes becomes one escape for each byte.
std::string escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum must not get a negative value and c >> 4 has to stay within 0 to
    // 15 as an index.
    for (unsigned char c : text) {
        if (std::isalnum(c)) out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// Every <script> element's text, in order.
std::vector<std::string> scripts(const std::string& page) {
    std::vector<std::string> out;
    for (size_t at = page.find("<script>"); at != std::string::npos; at = page.find("<script>", at)) {
        const size_t end = page.find("</script>", at);
        if (end == std::string::npos) break;
        out.push_back(page.substr(at + 8, end - at - 8));
        at = end;
    }
    return out;
}

// The JSON after "var <name> = " up to its line's ";".
std::optional<platform::Value> embedded(const std::string& script, const std::string& name) {
    const std::string head = "var " + name + " = ";
    const size_t at = script.find(head);
    if (at == std::string::npos) return std::nullopt;
    // Looks for the semicolon together with the newline, because a string in the JSON may hold a
    // semicolon, while a newline inside it is written as an escape.
    const size_t end = script.find(";\n", at);
    return platform::Value::fromJSON(script.substr(at + head.size(), end - at - head.size()));
}

class SharePagesTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which get reads back from the server. EXPECT is
    // used because a failing ASSERT returns from the function in a way that a constructor does not
    // allow.
    SharePagesTest() { EXPECT_TRUE(server.start(0)); }
    httplib::Result get(const std::string& target) {
        httplib::Client client("127.0.0.1", server.port());
        return client.Get(target);
    }
    LumoServer server;
};

TEST_F(SharePagesTest, ShareValuesCannotLeaveTheScriptOrTheText) {
    const std::string hostile = "a\"b'c\\d</script><script>location.href='x://y'</script><b>&amp;一起玩\xF0\x9F\x98\x80"
                                "\xE2\x80\xA8\n";
    const std::string target = std::string(kFriendSharePagePath) + "?title=" + escape(hostile) +
                               "&summary=" + escape("<i>s</i>") + "&appId=100&uploadid=3&" + escape("<k>") + "=v";
    auto res = get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_THAT(res->get_header_value("Content-Type"), HasSubstr("text/html"));
    const std::string& page = res->body;
    const auto all = scripts(page);
    ASSERT_EQ(all.size(), 1u);  // the hostile title opened no script of its own
    for (unsigned char c : all[0]) ASSERT_LT(c, 0x80) << "non-ASCII byte in the script";
    EXPECT_THAT(all[0], Not(HasSubstr("<")));
    auto query = embedded(all[0], "query");
    ASSERT_TRUE(query);
    EXPECT_EQ((*query)["title"].stringOr(), hostile);
    EXPECT_EQ((*query)["<k>"].stringOr(), "v");
    EXPECT_EQ((*query)["uploadid"].stringOr(), "3");
    // Shown as text: markup characters as entities.
    EXPECT_THAT(page, HasSubstr("<h1 id=\"title\">a&quot;b&#39;c\\d&lt;/script&gt;&lt;script&gt;"));
    EXPECT_THAT(page, HasSubstr("<p id=\"summary\">&lt;i&gt;s&lt;/i&gt;</p>"));
    EXPECT_THAT(page, Not(HasSubstr("<i>")));

    // Bytes that are not UTF-8 reach the page as U+FFFD, never raw.
    EXPECT_EQ(scriptJson("x\xFFy\xC3"), "\"x\\ufffdy\\ufffd\"");
    EXPECT_EQ(htmlText("x\xFF<"), "x\xEF\xBF\xBD&lt;");
    // ED A0 80 would be U+D800. UTF-8 does not allow A0 after ED, so each of the three bytes is
    // replaced on its own.
    EXPECT_EQ(scriptJson("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // an encoded surrogate half
}

// The steps share one server, and a plan stays in force until the next setSharePagePlan, so their
// order matters.
TEST_F(SharePagesTest, PagesByPathAndPlan) {
    // Default plan: the share page uploads, reports success and closes.
    auto share = get(std::string(kBrisaSharePagePath) + "?appId=100&title=t");
    ASSERT_TRUE(share);
    auto plan = embedded(scripts(share->body).at(0), "plan");
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["action"].stringOr(), "finish");
    EXPECT_EQ((*plan)["ret"].asInt64(), 0);
    // A switch that the plan does not set is null in the script, distinct from the 0 set below.
    EXPECT_TRUE((*plan)["webShareSwitch"].isNull());
    EXPECT_THAT(share->body, HasSubstr("<title>分享</title>"));

    // The upload address holds a quote and a closing script tag, so the plan needs the same
    // escaping as the query; the single script and the equal uploadUrl below show it.
    SharePagePlan stay{.action = SharePagePlan::Action::Stay, .ret = 3, .webShareSwitch = 0,
                       .uploadUrl = "http://127.0.0.1:9/up?a=\"</script>", .callbackHost = "cb.test"};
    server.setSharePagePlan(stay);
    share = get(kFriendSharePagePath);
    ASSERT_TRUE(share);
    ASSERT_EQ(scripts(share->body).size(), 1u);
    plan = embedded(scripts(share->body)[0], "plan");
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["action"].stringOr(), "stay");
    EXPECT_EQ((*plan)["ret"].asInt64(), 3);
    EXPECT_EQ((*plan)["webShareSwitch"].asInt64(), 0);
    EXPECT_EQ((*plan)["uploadUrl"].stringOr(), stay.uploadUrl);

    // The check page links back to the application on the plan's callback host; a finishing plan
    // follows the share link itself.
    auto check = get(std::string(kFriendCheckPagePath) + "?appId=100&title=" + escape("<t>"));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, 200);
    // The scheme ends in the app id, the response decodes to {"ret":3} from the plan, and each
    // ampersand is an entity because the link stands in an attribute.
    EXPECT_THAT(check->body, HasSubstr("href=\"kavrin100://cb.test/?#action=share&amp;result=complete&amp;response=%7B%22ret%22%3A3%7D\""));
    EXPECT_THAT(check->body, HasSubstr("href=\"kavrin100://cb.test/?#action=share&amp;result=cancel\""));
    // Under a staying plan the links wait for the user, so the page has no script to follow them.
    EXPECT_TRUE(scripts(check->body).empty());
    server.setSharePagePlan({.ret = 0});
    check = get(std::string(kBrisaCheckPagePath) + "?appId=100");
    ASSERT_TRUE(check);
    ASSERT_EQ(scripts(check->body).size(), 1u);
    EXPECT_THAT(scripts(check->body)[0],
                HasSubstr("location.href = \"kavrin100://callback.lumo.test/?#action=share\\u0026result=complete"));
    // An app id that is no number names no application to go back to.
    for (const char* appId : {"", "1x", "1%3A%2F%2Fevil"}) {
        check = get(std::string(kFriendCheckPagePath) + "?appId=" + appId);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->status, 400) << appId;
        EXPECT_THAT(check->body, Not(HasSubstr("kavrin"))) << appId;
    }

    for (const char* path : {kShareErrorPagePath, kFavouritesErrorPagePath}) {
        auto error = get(path);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status, 200);
        EXPECT_THAT(error->body, HasSubstr("<title>出错提示</title>"));
        EXPECT_THAT(error->body, HasSubstr("href=\"VQWebViewKit://doClose\""));
    }
    // A hostile plan serves its page instead, with nothing of the bridge.
    server.setSharePagePlan({.hostile = "tags"});
    share = get(std::string(kFriendSharePagePath) + "?title=t");
    ASSERT_TRUE(share);
    EXPECT_EQ(scripts(share->body).size(), 30u);
    EXPECT_THAT(share->body, Not(HasSubstr("openjsbridge")));
    EXPECT_THAT(share->body, HasSubstr("<h1 id=\"title\">t</h1>"));
    server.setSharePagePlan({});

    // Scripted replies still come first (a page that never answers, say).
    server.pushReply(kFriendSharePagePath, {.status = 503, .body = "busy"});
    auto scripted = get(kFriendSharePagePath);
    ASSERT_TRUE(scripted);
    EXPECT_EQ(scripted->status, 503);
}

TEST_F(SharePagesTest, PresenceAndPreviewPictures) {
    server.setOnline({"10002", "123456789012"});
    auto presence = get("/getonline?Type=1&10001:10002:123456789012:");
    ASSERT_TRUE(presence);
    // Each entry is ten digits of the number, then 1 for online or 0, then a semicolon. 10001 is
    // padded to 0000010001 and gets 0; 123456789012 keeps its last ten digits, 3456789012, and
    // gets 1.
    EXPECT_EQ(presence->body, "00000100010;00000100021;34567890121;");
    presence = get("/getonline?Type=1");
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->body, "");

    auto png = get(LumoServer::kPreviewPicturePath);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(png->body.size(), 73u);
    EXPECT_EQ(png->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto text = get(LumoServer::kPreviewNotPicturePath);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain");
    // The hanging picture ends (connection lost) when the test lets it go.
    std::thread release([&] {
        // Waits until the server has recorded the request, so that the release comes after it. The
        // get below blocks meanwhile, hence the separate thread.
        while (server.requestsFor(LumoServer::kPreviewHangPath).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        server.releaseHanging();
    });
    auto hang = get(LumoServer::kPreviewHangPath);
    // Joined before any check, since destroying a thread that is still joinable ends the program.
    release.join();
    EXPECT_TRUE(!hang || hang->body.empty());
}

TEST(UploadService, AnswerNamesTheFileAsJsonText) {
    UploadServer uploads;
    ASSERT_TRUE(uploads.start(0));
    std::vector<std::string> printed;
    uploads.setPrinter([&](const std::string& line) { printed.push_back(line); });
    // The file name has a backslash before the brace, which is no valid JSON escape, so the reply
    // parses only if the server escapes the backslash. The part's content is the 4 bytes "JPEG",
    // which the printed line counts.
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"share_image\"; filename=\"a\\}x.jpg\"\r\n"
                             "Content-Type: image/jpg\r\n\r\nJPEG\r\n--b--";
    httplib::Client client("127.0.0.1", uploads.port());
    auto res = client.Post(UploadServer::kPath, body, "multipart/form-data; boundary=b");
    ASSERT_TRUE(res);
    auto reply = platform::Value::fromJSON(res->body);
    ASSERT_TRUE(reply) << res->body;
    EXPECT_EQ((*reply)["url"].stringOr(), "http://127.0.0.1/img/a\\}x.jpg");
    ASSERT_EQ(uploads.requests().size(), 1u);
    EXPECT_EQ(uploads.requests()[0].parts.at("share_image").filename, "a\\}x.jpg");
    EXPECT_EQ(printed, (std::vector<std::string>{std::string("POST ") + UploadServer::kPath + " -> 200 (share_image 4 bytes)"}));
}

TEST(SharePagePlanText, Parses) {
    struct Row {
        const char* text;
        bool ok;
        SharePagePlan::Action action;
        int ret;
        // nullopt stands for a switch that the text does not name, which differs from switch=0.
        std::optional<int> sw;
    } rows[] = {
        {"finish", true, SharePagePlan::Action::Finish, 0, std::nullopt},
        {"stay", true, SharePagePlan::Action::Stay, 0, std::nullopt},
        {"finish,ret=-3,switch=0", true, SharePagePlan::Action::Finish, -3, 0},
        {"", false, {}, 0, {}},
        {"close", false, {}, 0, {}},
        {"finish,ret=x", false, {}, 0, {}},
        {"finish,ret=1x", false, {}, 0, {}},
        {"finish,colour=red", false, {}, 0, {}},
        {"finish,ret", false, {}, 0, {}},
    };
    for (const auto& row : rows) {
        auto plan = parseSharePagePlan(row.text);
        ASSERT_EQ(plan.has_value(), row.ok) << row.text;
        // A refused text has no plan, so the rest of its row is not compared.
        if (!plan) continue;
        EXPECT_EQ(plan->action, row.action) << row.text;
        EXPECT_EQ(plan->ret, row.ret) << row.text;
        EXPECT_EQ(plan->webShareSwitch, row.sw) << row.text;
    }
    EXPECT_FALSE(parseSharePagePlan("finish,hostile=gentle"));
    // Runs over the list itself, so a name added to kHostileSharePages must also be accepted by
    // the parser.
    for (const char* name : kHostileSharePages) {
        auto hostile = parseSharePagePlan(std::string("finish,hostile=") + name);
        ASSERT_TRUE(hostile) << name;
        EXPECT_EQ(hostile->hostile, name);
    }
    // The data: page opens the plan's local file; only a file address is one.
    auto local = parseSharePagePlan("finish,hostile=datafile,file=file:///tmp/page's.html");
    ASSERT_TRUE(local);
    // The literal stands for two backslashes and u0027: the apostrophe is escaped, and the
    // backslash of that escape is escaped again.
    EXPECT_THAT(*hostileSharePageBody("datafile", *local), HasSubstr("file:///tmp/page\\\\u0027s.html"));
    EXPECT_FALSE(parseSharePagePlan("finish,hostile=datafile,file=http://127.0.0.1/x"));
    auto upload = parseSharePagePlan("stay,upload=http://127.0.0.1:5/u,callback=cb.test");
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->uploadUrl, "http://127.0.0.1:5/u");
    EXPECT_EQ(upload->callbackHost, "cb.test");
}

}  // namespace
