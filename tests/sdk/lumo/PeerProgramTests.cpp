// The simulated browser and social-space application as their own programs (quendle-messenger):
// the SDK's links reach them through the published application folder and their answers come back
// to this application across processes, with nothing secret in what they print.
#include <gmock/gmock.h>

#include <regex>

#include "LumoFixture.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/core/Clock.h"
#include "platform/storage/Pasteboard.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/web/WebView.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/VQLoginViewKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace lumotest {
namespace {

using lumo::KavrinOAuth;
using platform::ui::WebView;

// Writes down the log-in and general-reply callbacks as text in arrival order, so that a test
// compares one whole list. A general reply becomes its message name followed by
// "retCode/detailRetCode".
struct Delegate : lumo::KavrinSessionDelegate {
    std::vector<std::string> events;
    void kavrinDidLogin() override { events.push_back("login"); }
    void kavrinDidNotLogin(bool cancelled) override { events.push_back(cancelled ? "cancelled" : "not login"); }
    bool handlesResponses() const override { return true; }
    bool responseDidReceived(const Reply& r, const std::string& message) override {
        events.push_back(message + " " + std::to_string(r->retCode) + "/" + std::to_string(r->detailRetCode));
        return true;
    }
};

class PeerProgramTest : public LumoTest {
protected:
    PeerProgramTest() {
        WebView::resetScriptedPages();
        window = platform::ui::Window::make();
        window->makeKeyAndVisible();
        // Other processes reach this application through the shared folders.
        EXPECT_TRUE(platform::apps::attachApplication(platform::ui::Application::shared(),
                                                      {kBundleId, {std::string("kavrin") + kAppId, kProtocolScheme}},
                                                      true));
        // The delegate goes in with the session, so callbacks are recorded from the start. The two
        // launch requests are waited for here, before a test begins its own exchange.
        session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
        EXPECT_TRUE(waitForRequests(2));
    }
    ~PeerProgramTest() override { WebView::resetScriptedPages(); }

    // Starts the messenger program with the caller's arguments. The two environment variables hand
    // it this process's own pasteboard and application folders; with other folders the two
    // programs would not find each other. It returns after the program has printed "installed as",
    // so a test does not open a link before there is something to receive it.
    std::unique_ptr<testsupport::ChildProcess> start(std::vector<std::string> args) {
        args.insert(args.end(), {"--run-for", "60"});
        testsupport::ChildProcess::Options options;
        options.environment = {"QUENDLE_PASTEBOARDS=" + platform::Pasteboard::storageDirectory(),
                               "QUENDLE_APPLICATIONS=" + platform::apps::ApplicationDirectory::storageDirectory()};
        options.mergeStandardError = true;
        auto child = std::make_unique<testsupport::ChildProcess>(testsupport::testPath("QUENDLE_MESSENGER_PATH"), std::move(args), options);
        EXPECT_TRUE(child->waitForOutput(std::regex("installed as"))) << child->output();
        return child;
    }
    // Runs the event loop while it waits, because the answer comes from another process and has to
    // be delivered here. False means that fewer than the wanted events arrived before the limit of
    // 10.
    bool eventsReach(size_t count) { return env.runUntil([&] { return delegate->events.size() >= count; }, 10); }

    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<KavrinOAuth> session;
};

TEST_F(PeerProgramTest, BrowserProgramLogsInAndPrintsNoSecret) {
    auto browser = start({"--as", "browser", "--schemes", "radiridureva"});
    auto probe = lumo::VQLoginViewKit::init();
    // The probe exists to work out the address the session's own web log-in will ask for. Its app
    // id, redirect address and scope must match those of the authorize call below, or the scripted
    // page is registered for an address that is not opened.
    probe->setAuthorData(std::string(kAppId), session->redirectURI(), std::vector<std::string>{"get_user_info"});
    WebView::scriptPage(probe->webLoginURL(std::nullopt), {"", {"auth://browser?fall_to_wv=1"}});
    ASSERT_TRUE(session->authorize({"get_user_info"}));
    ASSERT_TRUE(eventsReach(1)) << browser->output();
    EXPECT_THAT(delegate->events, testing::ElementsAre("login"));
    EXPECT_EQ(session->accessToken(), "TOKEN1");
    ASSERT_TRUE(browser->waitForOutput(std::regex("browser: answered")));
    // The program is stopped before the checks on its output, so that they cover what it printed
    // up to its end.
    browser->stop(SIGTERM);
    // The masked form must be present as well: the absence of TOKEN1 alone would also hold if the
    // program had printed nothing about the answer.
    EXPECT_THAT(browser->output(), testing::HasSubstr("access_token=***"));
    EXPECT_THAT(browser->output(), testing::Not(testing::HasSubstr("TOKEN1")));
}

TEST_F(PeerProgramTest, SpaceProgramAnswersAChallenge) {
    auto brisa = start({"--as", "brisa", "--version", "5", "--answer", "cancel"});
    session->setAccessToken(std::string("TOK"));
    // Token, a later expiry and open id together give the session what it needs to send a command.
    // TOK is also the text searched for in the program's output below.
    session->setExpirationDate(platform::Date{platform::Clock::now().secondsSince1970 + 3600});
    session->setOpenId(std::string("OID"));
    ASSERT_TRUE(session->sendChallenge(std::string("F1"), std::string("pk"), {}, std::string("go"), {}));
    ASSERT_TRUE(eventsReach(1)) << brisa->output();
    // A cancel arrives as return code 1 with detail code 2, the same pair that a cancelled SDK
    // page gives.
    EXPECT_THAT(delegate->events, testing::ElementsAre("AppChallenge 1/2"));
    EXPECT_TRUE(brisa->waitForOutput(std::regex("brisa: answered AppChallenge cancel"))) << brisa->output();
    EXPECT_THAT(brisa->output(), testing::Not(testing::HasSubstr("TOK")));
}

TEST(PeerProgramUsage, BadAnswersForTheKindAreRefused) {
    // Each list is "--as", a kind, an option and its value, so args[1] and args[3] name the
    // failing case. The first two swap the kinds' refusal words; the third gives a scheme list
    // holding nothing but a comma.
    for (std::vector<std::string> args : {std::vector<std::string>{"--as", "browser", "--answer", "cancel"},
                                          {"--as", "brisa", "--answer", "access_denied"},
                                          {"--as", "browser", "--schemes", ","}}) {
        // No --run-for is passed: the program has to end by itself with status 2, and wait()
        // blocks until it does.
        testsupport::ChildProcess child(testsupport::testPath("QUENDLE_MESSENGER_PATH"), args, {.mergeStandardError = true});
        EXPECT_EQ(child.wait(), 2) << args[1] << " " << args[3] << "\n" << child.output();
    }
}

}  // namespace
}  // namespace lumotest
