// The head-picture editor end to end on a 320 x 480 phone: the session opens it through the window
// kit (in the SDK's own window or as a controller for the caller), the application's windows step
// aside and back, picture and nickname arrive by the hand-over timer, the cut is taken from the
// real scroll view's zoom and offset, the upload goes to the simulated open platform and its reply
// shows as a notice with its reports; a view-tree dump and a screenshot show the screen.
#include <gmock/gmock.h>

#include <random>

#include "LumoFixture.h"
#include "platform/core/Clock.h"
#include "platform/device/WiFi.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/ImageOps.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/BarItems.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/ScriptedUser.h"
#include "platform/ui/testing/TreeDump.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/UINotifyView.h"
#include "sdk/lumo/KavrinOpenApi/VQUiKit.h"
#include "sim/lumoserver/LumoServer.h"

namespace lumotest {
namespace {

using lumo::KavrinOAuth;
using lumo::SetHeadImageViewController;
using lumo::VQUiKit;
using lumoserver::LumoServer;
using platform::Value;
using platform::graphics::Bitmap;
using platform::graphics::Image;
using platform::graphics::Rect;
using platform::ui::Window;
using Reply = std::shared_ptr<lumo::APIResponse>;

struct EditorDelegate : lumo::KavrinSessionDelegate {
    std::vector<Reply> replies;
    int closes = 0;
    std::shared_ptr<platform::ui::ViewController> closed;
    bool setUserHeadpicResponse(const Reply& r) override {
        replies.push_back(r);
        return true;
    }
    bool doCloseViewController(KavrinOAuth&, const std::shared_ptr<platform::ui::ViewController>& c) override {
        ++closes;
        closed = c;
        return true;
    }
};

// Pixel (x, y) holds red x % 256, green y % 256 and blue (x / 256) * 16 + y / 256: a cut can be
// told by its corner.
Image codedPicture(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x % 256);
            p[1] = static_cast<uint8_t>(y % 256);
            p[2] = static_cast<uint8_t>((x / 256) * 16 + y / 256);
            p[3] = 0xFF;
        }
    return Image(*Bitmap::fromStraightRgba(rgba.data(), width, height), 1.0);
}

Image plainPicture(int width, int height) {
    return Image(*Bitmap::make(width, height, platform::graphics::PixelFormat::Rgba), 1.0);
}

// The straight RGBA of one pixel of an image's bitmap.
std::array<uint8_t, 3> pixelAt(const Image& image, int x, int y) {
    const auto rgba = image.bitmap()->toStraightRgba();
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * image.bitmap()->width() + x) * 4];
    return {p[0], p[1], p[2]};
}

class HeadPictureTest : public LumoTest {
protected:
    HeadPictureTest() {
        EXPECT_TRUE(platform::ui::Screen::mainScreen()->configure({320, 480}, 2));
        app = Window::make(Rect(0, 0, 320, 480));
        app->makeKeyAndVisible();
        session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
        EXPECT_TRUE(waitForLaunchConfiguration());
        session->setAccessToken(std::string("TOK"));
        session->setExpirationDate(platform::Date{platform::Clock::now().secondsSince1970 + 3600});
        session->setOpenId(std::string("OID"));
        server.clearRequests();
    }
    ~HeadPictureTest() override {
        session.reset();
        platform::ui::AlertView::resetRecords();
        platform::Reachability::setCellularAvailable(true);
        platform::WiFi::setProvider(nullptr);
        platform::ui::Screen::mainScreen()->reset();
    }
    void settle() { env.runUntil([] { return false; }, 0.05); }
    // A step of virtual time. The clock counts from 1000 s, where adding steps rounds differently
    // from adding a timer's interval once: a nanosecond more lands each step on or after the
    // deadline it aims at.
    void run(double seconds) {
        env.runPending();
        env.advance(seconds + 1e-9);
        env.runPending();
    }
    // The usage reports' actions the server has seen (each report is its own request: any order),
    // once `expected` have arrived (each travels on its own connection, so a loaded machine delays
    // some) and a moment more for any beyond them.
    std::vector<std::string> reports(size_t expected) {
        const auto seen = [this] {
            std::vector<std::string> out;
            for (const auto& r : server.requests())
                if (r.path == LumoServer::kLegacyReportPath) out.push_back(r.query.at("nValue"));
            return out;
        };
        env.runUntil([&] { return seen().size() >= expected; }, 10);
        settle();
        return seen();
    }
    std::shared_ptr<SetHeadImageViewController> windowEditor() {
        auto kit = session->uiKit();
        if (!kit || !kit->window()) return nullptr;
        return std::dynamic_pointer_cast<SetHeadImageViewController>(kit->window()->rootViewController());
    }
    // Opens the editor in the SDK window with the picture, its hand-over done.
    std::shared_ptr<SetHeadImageViewController> open(const Image& picture, std::optional<std::string> nick = "Ann") {
        session->setUserNick(nick);
        EXPECT_TRUE(session->setUserHeadpic({picture, std::nullopt}));
        run(VQUiKit::kWindowHandOverSeconds);
        auto editor = windowEditor();
        EXPECT_TRUE(editor && editor->image());
        return editor;
    }

    std::shared_ptr<Window> app;
    std::shared_ptr<EditorDelegate> delegate = std::make_shared<EditorDelegate>();
    std::shared_ptr<KavrinOAuth> session;
};

TEST_F(HeadPictureTest, OpensUpTo3264By2448PointsEitherWayAndRefusesOneMore) {
    struct Case {
        int width, height;
        bool opens;
    };
    for (const Case& c : {Case{3264, 2448, true}, Case{2448, 3264, true}, Case{3265, 2448, false},
                          Case{2448, 3265, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        delegate->replies.clear();
        EXPECT_TRUE(session->setUserHeadpic({plainPicture(c.width, c.height), std::nullopt}));
        EXPECT_EQ(windowEditor() != nullptr, c.opens);
        if (c.opens) {
            EXPECT_TRUE(delegate->replies.empty());
            run(VQUiKit::kWindowHandOverSeconds);
            // The editor holds the picture capped to 2048 on its longer side.
            const auto size = windowEditor()->image()->size();
            EXPECT_EQ(std::max(size.width, size.height), 2048);
            session->uiKit()->doClose();
        } else {
            ASSERT_EQ(delegate->replies.size(), 1u);
            EXPECT_EQ(delegate->replies[0]->detailRetCode, 65536);
            EXPECT_EQ(delegate->replies[0]->errorMsg, std::string("设置头像图片过大, 需要小于(3264 * 2448)"));
        }
    }
    // No session: nothing shown, no answer to the delegate.
    session->setAccessToken(std::nullopt);
    EXPECT_FALSE(session->setUserHeadpic({plainPicture(10, 10), std::nullopt}));
    EXPECT_FALSE(session->uiKit()->window());
}

TEST_F(HeadPictureTest, SdkWindowShiftsTheApplicationsWindowsAndGivesThemBack) {
    auto parked = Window::make(Rect(320, 0, 320, 480));  // corner on the right edge: already off
    parked->setHidden(false);
    app->makeKeyWindow();
    auto alert = platform::ui::AlertView::make("t", "m", {}, std::string("ok"));
    alert->show();
    const Rect alertFrame = alert->window()->frame();
    auto key = platform::ui::Application::shared()->keyWindow();

    auto editor = open(plainPicture(640, 960));
    auto kit = session->uiKit();
    ASSERT_TRUE(editor);
    EXPECT_EQ(app->frame(), Rect(320, 0, 320, 480));
    EXPECT_EQ(parked->frame(), Rect(320, 0, 320, 480));
    EXPECT_EQ(alert->window()->frame(), alertFrame);
    EXPECT_EQ(kit->window()->frame(), Rect(0, 0, 320, 480));
    EXPECT_TRUE(kit->window()->isKeyWindow());
    EXPECT_EQ(kit->windowsArray().size(), 2u);  // the parked window and the SDK's own
    // A second editor while one shows is refused.
    EXPECT_FALSE(kit->popSetHeadImageViewWnd(session, plainPicture(8, 8), std::nullopt, std::nullopt));
    EXPECT_FALSE(kit->popSetHeadImageViewWnd(session, std::nullopt, std::nullopt, std::nullopt));

    kit->doClose();
    EXPECT_EQ(app->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(parked->frame(), Rect(320, 0, 320, 480));
    EXPECT_EQ(alert->window()->frame(), alertFrame);
    EXPECT_TRUE(key->isKeyWindow());
    EXPECT_FALSE(kit->window());
    EXPECT_TRUE(kit->windowsArray().empty());
    EXPECT_THAT(reports(2), ::testing::UnorderedElementsAre("10653", "10659"));
}

TEST_F(HeadPictureTest, HandOverAfterAHundredthInTheWindowAndATenthForAController) {
    // Window: nothing before 0.01 s, then nick first and picture; "lumoPic" for a missing name.
    session->setUserNick(std::string("Ann"));
    EXPECT_TRUE(session->setUserHeadpic({plainPicture(400, 400), std::string("")}));
    auto editor = windowEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->fileName(), std::string("lumoPic"));
    EXPECT_TRUE(editor->activityView()->isAnimating());
    run(0.009);
    EXPECT_FALSE(editor->image());
    run(0.001);
    ASSERT_TRUE(editor->image());
    EXPECT_FALSE(editor->activityView());
    EXPECT_FALSE(session->uiKit()->timer());
    EXPECT_FLOAT_EQ(editor->scrollView()->minimumZoomScale(), 0.8);
    EXPECT_FLOAT_EQ(editor->scrollView()->maximumZoomScale(), 1.6);
    session->uiKit()->doClose();

    // Controller: no window, nothing moves, the picture comes at 0.1 s; a name given passes as is.
    std::shared_ptr<platform::ui::ViewController> controller;
    session->setUserNick(std::string("Bea"));
    EXPECT_TRUE(session->setUserHeadpic({plainPicture(640, 960), std::string("me.png")}, controller));
    auto handed = std::dynamic_pointer_cast<SetHeadImageViewController>(controller);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed, session->uiKit()->headImageViewController());
    EXPECT_FALSE(session->uiKit()->window());
    EXPECT_EQ(app->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(handed->fileName(), std::string("me.png"));
    run(0.099);
    EXPECT_FALSE(handed->image());
    run(0.001);
    ASSERT_TRUE(handed->image());
    EXPECT_EQ(handed->nick(), std::string("Bea"));
    // The picture came before the view: it is fitted once the view loads.
    EXPECT_FALSE(handed->isViewLoaded());
    app->setRootViewController(handed);
    EXPECT_FLOAT_EQ(handed->scrollView()->zoomScale(), 0.5);
    EXPECT_EQ(handed->scrollView()->contentOffset(), (platform::graphics::Point{0, 0}));
    EXPECT_TRUE(handed->activityView()->isAnimating());  // the loading's spinner turns on
    app->setRootViewController(nullptr);
    EXPECT_THAT(reports(3), ::testing::UnorderedElementsAre("10653", "10659", "10653"));
}

TEST_F(HeadPictureTest, NicknameFetchedForTheEditorReachesItThroughTheWindowKit) {
    auto editor = open(plainPicture(640, 960), std::nullopt);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(env.runUntil([&] { return editor->nick().has_value(); }));
    EXPECT_EQ(editor->nick(), std::string("Kit's <den> \"one\""));
    EXPECT_EQ(editor->nickLabel()->text(), "Kit's <den> \"one\"");
    // Icon, a 3.5-point gap and the text on one line at y 25, centred as a pair.
    const Rect icon = editor->lumoImage()->frame(), label = editor->nickLabel()->frame();
    EXPECT_EQ(icon.origin.y, 25);
    EXPECT_EQ(label.origin.x, icon.origin.x + icon.size.width + 3.5);
    EXPECT_NEAR(icon.origin.x * 2 + icon.size.width + label.size.width, 320, 0.01);
    EXPECT_TRUE(delegate->replies.empty());
    session->uiKit()->doClose();
    EXPECT_THAT(reports(2), ::testing::UnorderedElementsAre("10653", "10659"));
}

// A delegate that keeps the cuts and answers the sequence numbers it is given.
struct CutCatcher : lumo::setHeadImageDelegate {
    std::vector<int32_t> answers;
    std::vector<Image> cuts;
    std::vector<int32_t> cancelled;
    std::optional<int32_t> didFinishedSetUserLocalPic(SetHeadImageViewController&, const Image& image,
                                                      const std::string&) override {
        cuts.push_back(image);
        const int32_t answer = answers.empty() ? 1 : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    }
    std::optional<bool> didCancelled(int32_t seq) override {
        cancelled.push_back(seq);
        return true;
    }
};

TEST_F(HeadPictureTest, CutFollowsTheScrollViewsZoomAndOffset) {
    auto catcher = std::make_shared<CutCatcher>();
    auto kit = VQUiKit::initWithAppId(std::string(kAppId));
    platform::ui::testing::ScriptedUser user(env);

    // 640 x 960 at zoom 0.5, offset (0, -80): the square (2, 2, 636, 636) of the picture.
    ASSERT_TRUE(kit->popSetHeadImageViewWnd(catcher, codedPicture(640, 960), std::nullopt, std::nullopt));
    run(VQUiKit::kWindowHandOverSeconds);
    auto editor = std::dynamic_pointer_cast<SetHeadImageViewController>(kit->window()->rootViewController());
    editor->scrollView()->setZoomScale(0.5);
    editor->scrollView()->setContentOffset({0, -80});
    editor->selectBtn()->trigger();
    EXPECT_FALSE(editor->selectBtn()->isEnabled());
    run(0.01);
    ASSERT_EQ(catcher->cuts.size(), 1u);
    EXPECT_EQ(catcher->cuts[0].size(), (platform::graphics::Size{636, 636}));
    EXPECT_EQ(pixelAt(catcher->cuts[0], 0, 0), (std::array<uint8_t, 3>{2, 2, 0}));
    EXPECT_EQ(pixelAt(catcher->cuts[0], 635, 635), (std::array<uint8_t, 3>{637 % 256, 637 % 256, 2 * 16 + 2}));
    EXPECT_EQ(editor->seq(), 1);
    EXPECT_TRUE(editor->activityView()->isAnimating());  // waiting for the reply
    kit->doClose();

    // 1600 x 1600 at zoom 0.25, dragged by a finger: the side is 1272, redrawn at 640 x 640; a
    // refused first cut is followed by a quarter-in square of half the picture.
    ASSERT_TRUE(kit->popSetHeadImageViewWnd(catcher, codedPicture(1600, 1600), std::nullopt, std::nullopt));
    run(VQUiKit::kWindowHandOverSeconds);
    editor = std::dynamic_pointer_cast<SetHeadImageViewController>(kit->window()->rootViewController());
    editor->scrollView()->setZoomScale(0.25);
    ASSERT_TRUE(user.touchDown(1, {160, 240}));
    ASSERT_TRUE(user.touchMove(1, {160, 260}));
    ASSERT_TRUE(user.touchMove(1, {160, 300}));
    ASSERT_TRUE(user.touchUp(1));
    run(2.0);
    editor->scrollView()->setContentOffset({0, -80});
    catcher->answers = {-1, 8};
    editor->selectBtn()->trigger();
    run(0.01);
    ASSERT_EQ(catcher->cuts.size(), 3u);
    EXPECT_EQ(catcher->cuts[1].size(), (platform::graphics::Size{640, 640}));
    EXPECT_EQ(catcher->cuts[1].scale(), 1.0);
    EXPECT_EQ(catcher->cuts[2].size(), (platform::graphics::Size{640, 640}));  // 800 at (400, 400), redrawn
    const auto corner = pixelAt(catcher->cuts[2], 0, 0);
    EXPECT_NEAR(corner[0], 400 % 256, 2);
    EXPECT_EQ(editor->seq(), 8);
    kit->doClose();
    EXPECT_THAT(reports(7), ::testing::UnorderedElementsAre("10653", "10655", "10661", "10653", "10654", "10655", "10661"));
}

TEST_F(HeadPictureTest, ComingBackCutsAgainWhileUploadingOrShowsTheNoticeAgainAfter) {
    auto catcher = std::make_shared<CutCatcher>();
    auto kit = VQUiKit::initWithAppId(std::string(kAppId));
    platform::ui::testing::ScriptedUser user(env);
    auto application = platform::ui::Application::shared();
    EXPECT_FALSE(application->isStatusBarHidden());
    ASSERT_TRUE(kit->popSetHeadImageViewWnd(catcher, codedPicture(640, 960), std::nullopt, std::nullopt));
    EXPECT_TRUE(application->isStatusBarHidden());
    run(VQUiKit::kWindowHandOverSeconds);
    auto editor = std::dynamic_pointer_cast<SetHeadImageViewController>(kit->window()->rootViewController());
    editor->selectBtn()->trigger();
    run(0.01);
    ASSERT_EQ(catcher->cuts.size(), 1u);
    EXPECT_TRUE(editor->isSetUserPic());
    user.sendToBackground();
    user.bringToForeground();
    run(0.01);
    EXPECT_EQ(catcher->cuts.size(), 2u);  // cut and handed over again

    // A notice on show when the application comes back is presented again; its first fade-in is
    // interrupted and stays animating, the 1.1 s removal still takes it down.
    auto failed = std::make_shared<lumo::APIResponse>();
    failed->retCode = 1;
    EXPECT_EQ(editor->setViewControllerResponse(failed), std::optional<bool>(true));
    run(0.2);
    auto notice = editor->notify();
    ASSERT_TRUE(notice && notice->isAnimating());
    user.sendToBackground();
    user.bringToForeground();
    EXPECT_TRUE(notice->isAnimating());
    run(0.9);
    EXPECT_FALSE(editor->notify());
    EXPECT_FALSE(notice->superview());
    run(2.0);  // the second cycle's completion finds nothing left to take down
    EXPECT_TRUE(catcher->cancelled.empty());

    // A memory warning cancels with the current upload's number.
    editor->didReceiveMemoryWarning();
    EXPECT_EQ(catcher->cancelled, std::vector<int32_t>{-1});
    kit->doClose();
    EXPECT_FALSE(application->isStatusBarHidden());
    EXPECT_THAT(reports(6), ::testing::UnorderedElementsAre("10653", "10655", "10655", "10660", "10656", "10661"));
}

TEST_F(HeadPictureTest, ReplyShowsItsNoticeAndReportsThenClosesOrOffersARetry) {
    struct Case {
        const char* name;
        std::optional<std::pair<int, std::string>> reply;  // pushed for the upload; none: the server's own
        const char* picture;                               // the notice's picture, "" for none
        const char* text;
        const char* report;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"ret 0", std::nullopt, "success", "设置成功", "10658", true},
        {"ret 5", std::pair<int, std::string>{200, R"({"ret":5,"msg":"x"})"}, "error",
         "设置出错了，请重新登录再尝试下呢:)", "10660", false},
        {"http error", std::pair<int, std::string>{500, "no"}, "error", "网络有问题，检查一下网络再重试:)", "10660",
         false},
        {"ret as text", std::pair<int, std::string>{200, R"({"ret":"0"})"}, "", "", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        delegate->closes = 0;
        if (c.reply) server.pushReply("/user/set_user_face", {c.reply->first, c.reply->second});
        auto editor = open(codedPicture(320, 480));
        ASSERT_TRUE(editor);
        editor->selectBtn()->trigger();
        run(0.01);  // the upload leaves (its reply may already be in)
        ASSERT_TRUE(env.runUntil([&] { return editor->seq() == -1; }));
        ASSERT_EQ(server.requestsFor("/user/set_user_face").size(), 1u);
        // The notice shows; the select button is back, reading "重试" after a failure.
        ASSERT_TRUE(editor->notify());
        EXPECT_EQ(editor->notify()->superview(), editor->view());
        EXPECT_EQ(editor->notify()->text().value_or(""), c.text);
        EXPECT_EQ(editor->notify()->image().has_value(), *c.picture != 0);
        EXPECT_TRUE(editor->selectBtn()->isEnabled());
        EXPECT_EQ(editor->selectBtn()->title(), c.closes ? "选取" : "重试");
        EXPECT_FALSE(editor->activityView()->isAnimating());
        run(1.09);
        EXPECT_TRUE(editor->notify());
        run(0.01);
        EXPECT_FALSE(editor->notify());  // gone at 1.1 s
        run(0.1);                        // the session closes a finished editor 0.1 s later
        EXPECT_EQ(delegate->closes, c.closes ? 1 : 0);
        EXPECT_EQ(windowEditor() == nullptr, c.closes);
        EXPECT_EQ(app->frame().origin.x, c.closes ? 0 : 320);
        std::vector<std::string> expected{"10653", "10655"};
        if (c.report) expected.push_back(c.report);
        if (!c.closes) {
            // A retry reports "10657"; cancel reports "10656" and closes.
            editor->selectBtn()->trigger();
            run(0.01);
            ASSERT_TRUE(env.runUntil([&] { return editor->seq() == -1; }));
            run(1.1);
            editor->cancelBtn()->trigger();
            run(0.1);
            EXPECT_EQ(delegate->closes, 1);
            EXPECT_FALSE(windowEditor());
            expected.insert(expected.end(), {"10657", "10658", "10656"});
        }
        expected.push_back("10659");
        EXPECT_THAT(reports(expected.size()), ::testing::UnorderedElementsAreArray(expected));
    }
}

TEST_F(HeadPictureTest, OfflineChoiceUploadsNothingAndOffersARetry) {
    auto wifi = std::make_shared<platform::StaticWiFiProvider>("en0", std::nullopt);
    platform::WiFi::setProvider(wifi);
    platform::Reachability::setCellularAvailable(false);
    auto editor = open(plainPicture(320, 480));
    ASSERT_TRUE(editor);
    editor->selectBtn()->trigger();
    run(0.01);
    EXPECT_EQ(editor->seq(), -1);
    EXPECT_EQ(editor->selectBtn()->title(), "重试");
    EXPECT_TRUE(editor->selectBtn()->isEnabled());
    ASSERT_TRUE(editor->notify());
    EXPECT_EQ(editor->notify()->text(), std::string(SetHeadImageViewController::kNetworkText));
    run(1.2);
    EXPECT_TRUE(windowEditor());  // still open
    EXPECT_TRUE(server.requestsFor("/user/set_user_face").empty());
    session->uiKit()->doClose();
}

TEST_F(HeadPictureTest, ScreenShowsThePictureUnderTheSquareWithBandsButtonsAndNick) {
    auto editor = open(codedPicture(640, 960), std::string("Quendle player"));
    ASSERT_TRUE(editor);
    const std::string tree = platform::ui::testing::dumpTree(*editor->view());
    EXPECT_THAT(tree, ::testing::HasSubstr("选取"));
    EXPECT_THAT(tree, ::testing::HasSubstr("取消"));
    EXPECT_THAT(tree, ::testing::HasSubstr("移动和缩放"));
    EXPECT_THAT(tree, ::testing::HasSubstr("Quendle player"));
    std::cout << tree;
    EXPECT_EQ(editor->topView()->frame(), Rect(0, 0, 320, 80));
    EXPECT_EQ(editor->bottomView()->frame(), Rect(0, 400, 320, 80));
    EXPECT_EQ(editor->destRectView()->frame(), Rect(0, 80, 320, 320));
    EXPECT_EQ(editor->toolbar()->frame(), Rect(0, 25, 320, 55));

    const Image shot = platform::ui::renderScreen();
    std::string error;
    EXPECT_TRUE(platform::ui::Screenshot::write("head_picture_editor.png", shot, &error)) << error;
    // The square shows the picture as it is; the bands darken it; the outline is white.
    const int s = 2;  // screen scale
    const auto inSquare = pixelAt(shot, 100 * s, 200 * s);
    EXPECT_NEAR(inSquare[0], 200 % 256, 3);  // picture x = 100 / 0.5
    const auto inBand = pixelAt(shot, 100 * s, 60 * s);
    EXPECT_LT(inBand[1], 120 * 0.5);
    const auto outline = pixelAt(shot, 160 * s, 80 * s);
    EXPECT_GT(outline[0] + outline[1] + outline[2], 3 * 200);
    session->uiKit()->doClose();
}

TEST_F(HeadPictureTest, UploadKeepsAPngUpTo102400BytesAndSendsLargerOnesAsJpeg) {
    // Noise does not compress: 157x157 makes a PNG of about 100000 bytes, 173x173 one of about 120000.
    auto noise = [](int side) {
        std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
        std::mt19937 random(5);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i % 4 == 3) ? 0xFF : static_cast<uint8_t>(random());
        return Image(*Bitmap::fromStraightRgba(rgba.data(), side, side), 1.0);
    };
    struct Case {
        int side;
        bool png;
    };
    for (const Case& c : {Case{157, true}, Case{173, false}}) {
        SCOPED_TRACE(c.side);
        const Image picture = noise(c.side);
        const size_t plainPng = platform::graphics::encodePng(*picture.bitmap()).size();
        EXPECT_EQ(plainPng <= KavrinOAuth::kMaxHeadPicturePng, c.png) << plainPng;
        const auto bytes = KavrinOAuth::headPictureBytes(picture);
        ASSERT_GT(bytes.size(), 4u);
        EXPECT_EQ(bytes[0] == 0x89 && bytes[1] == 'P', c.png);
        EXPECT_EQ(bytes[0] == 0xFF && bytes[1] == 0xD8, !c.png);
        if (c.png) {
            EXPECT_LE(bytes.size(), KavrinOAuth::kMaxHeadPicturePng);
            auto back = platform::graphics::decodePng(bytes);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->toStraightRgba(), picture.bitmap()->toStraightRgba());
        }
    }
}

TEST(HeadPictureShrink, EachOutputPixelIsTheMeanOfTheInputItCovers) {
    auto row = [](std::vector<uint8_t> reds) {
        std::vector<uint8_t> rgba;
        for (uint8_t r : reds) rgba.insert(rgba.end(), {r, 0, 0, 0xFF});
        return Image(*Bitmap::fromStraightRgba(rgba.data(), int(reds.size()), 1), 1.0);
    };
    struct Case {
        std::vector<uint8_t> in;
        int width;
        std::vector<int> out;
    };
    for (const Case& c : {Case{{0, 100, 200, 255}, 2, {50, 228}},           // whole pairs
                          Case{{0, 90, 180}, 2, {30, 150}},                 // 1.5 inputs each
                          Case{{10, 20, 30, 40, 50}, 1, {30}}}) {           // all into one
        const Image out = SetHeadImageViewController::imageWithImage(row(c.in), {double(c.width), 1});
        ASSERT_EQ(out.bitmap()->width(), c.width);
        for (int x = 0; x < c.width; ++x) EXPECT_NEAR(pixelAt(out, x, 0)[0], c.out[size_t(x)], 1) << x;
    }
    // A plain colour stays exactly that colour at any ratio; a fractional size takes the next pixel.
    std::vector<uint8_t> plain(300 * 200 * 4);
    for (size_t i = 0; i < plain.size(); i += 4) plain[i] = 37, plain[i + 1] = 201, plain[i + 2] = 90, plain[i + 3] = 0xFF;
    const Image shrunk = SetHeadImageViewController::imageWithImage(
        Image(*Bitmap::fromStraightRgba(plain.data(), 300, 200), 1.0), {127, 54.4});
    ASSERT_EQ(shrunk.bitmap()->height(), 55);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{126, 54}, std::pair{63, 27}})
        EXPECT_EQ(pixelAt(shrunk, x, y), (std::array<uint8_t, 3>{37, 201, 90}));
}

TEST_F(HeadPictureTest, WindowKitPagesAndLaterDataGoToTheScreenOnShow) {
    auto kit = VQUiKit::initWithAppId(std::string(kAppId));
    auto pages = std::make_shared<lumo::VQWebViewKitDelegate>();
    // The web window's kit is reused; a controller for the caller replaces it.
    EXPECT_TRUE(kit->popWebViewWnd("https://page.test/a", std::string("A"), pages));
    auto first = kit->webViewKit();
    ASSERT_TRUE(first && first->window());
    EXPECT_TRUE(kit->popWebViewWnd("https://page.test/b", std::string("B"), pages));
    EXPECT_EQ(kit->webViewKit(), first);
    EXPECT_EQ(first->requestUrl(), "https://page.test/b");
    auto controller = kit->getWebViewController("https://page.test/c", std::string("C"), pages);
    EXPECT_TRUE(controller);
    EXPECT_NE(kit->webViewKit(), first);
    EXPECT_TRUE(first->closing() || !first->window());
    run(1.0);
    EXPECT_FALSE(kit->getLoginViewController());
    EXPECT_TRUE(kit->popLoginWnd());

    // Later data: the window's editor answers for itself; a handed-out editor takes it, answering NO.
    auto catcher = std::make_shared<CutCatcher>();
    EXPECT_FALSE(kit->setViewControllerData({{"nick", "Ann"}}));
    auto handed = kit->getHeadImageViewController(catcher, plainPicture(8, 8), std::nullopt, std::nullopt);
    EXPECT_FALSE(kit->setViewControllerData({{"nick", "Ann"}}));
    EXPECT_EQ(handed->nick(), std::string("Ann"));
    ASSERT_TRUE(kit->popSetHeadImageViewWnd(catcher, plainPicture(8, 8), std::nullopt, std::nullopt));
    EXPECT_FALSE(kit->setViewControllerData({{"nick", ""}}));
    EXPECT_TRUE(kit->setViewControllerData({{"nick", std::string(30, 'x')}}));
    auto editor = std::dynamic_pointer_cast<SetHeadImageViewController>(kit->window()->rootViewController());
    EXPECT_EQ(editor->nick(), std::string(23, 'x') + "…");
    EXPECT_FALSE(kit->setViewControllerResponse(nullptr));
    EXPECT_TRUE(kit->setViewControllerResponse(std::make_shared<lumo::APIResponse>()));

    // A kit let go while its window shows gives the application its windows back.
    EXPECT_EQ(app->frame().origin.x, 320);
    kit.reset();
    EXPECT_EQ(app->frame().origin.x, 0);
    EXPECT_TRUE(app->isKeyWindow());
    run(2.0);
}

}  // namespace
}  // namespace lumotest
