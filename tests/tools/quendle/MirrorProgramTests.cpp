// The mirrored screen with both programs, as a user plays it: quendle-box serves a box on loopback
// whose game wants the mirrored screen, quendle joins the box's access point, links it and shows the
// page, answers the first-use prompt, saves the picture and taps it (tools/quendle/mirror-*.txt).
// The default box streams ZVC to the GL page after the page's first remote-display beat; a "tavelli"
// box's video producer streams H.264 to the platform-decoder page after its restart request. The
// saved pictures show the box's moving picture, and the box logs the beats and the touches. Real
// time, two processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "platform/graphics/AspectRatio.h"
#include "platform/graphics/Codecs.h"
#include "tests/app/Mirror/MirrorBox.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::quiet;

std::optional<platform::graphics::Bitmap> readPng(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::graphics::decodePng(bytes);
}

// Distinct colours along a row, from x0 to x1.
size_t coloursAlong(const platform::graphics::Bitmap& b, int y, int x0, int x1) {
    std::set<uint32_t> seen;
    for (int x = x0; x < x1; x += 2) seen.insert(b.pixel(x, y) & 0xFFFFFF);
    return seen.size();
}

struct BoxTouch {
    int type = 0, count = 0;
    std::vector<std::array<int, 3>> touches;  // slot, x, y on the box's 19200 x 10800 grid
};

// The multi-touch packets in the box's log, in order; a packet the phone sends twice (the
// important ones, the same sequence number) counts once.
std::vector<BoxTouch> touchesInLog(const std::string& log) {
    std::vector<BoxTouch> out;
    std::set<int> seen;
    const std::regex packet("remote multi-touch seq (\\d+) touch type (\\d+), (\\d+) touches[^\n]*");
    const std::regex touch("\\[slot (\\d+) gen \\d+ at (\\d+),(\\d+)\\]");
    for (std::sregex_iterator it(log.begin(), log.end(), packet), end; it != end; ++it) {
        if (!seen.insert(std::stoi((*it)[1])).second) continue;
        BoxTouch t;
        t.type = std::stoi((*it)[2]);
        t.count = std::stoi((*it)[3]);
        const std::string line = (*it)[0];
        for (std::sregex_iterator f(line.begin(), line.end(), touch); f != std::sregex_iterator(); ++f)
            t.touches.push_back({std::stoi((*f)[1]), std::stoi((*f)[2]), std::stoi((*f)[3])});
        out.push_back(std::move(t));
    }
    return out;
}

// What the box saw of the script's taps on the landscape page: the picture's centre and two of its
// corners, within one pixel of the box's screen (10 grid units), then two fingers in two slots;
// `fingersDown` single fingers down in all (a tap on a bar beside the picture reaches nothing); no
// touch off the box's screen.
void expectTheTapsWhereTheFingersWere(const std::string& log, size_t fingersDown = 4) {
    const auto packets = touchesInLog(log);
    std::vector<std::array<int, 3>> downs;
    for (const auto& p : packets) {
        for (const auto& t : p.touches) {
            EXPECT_LE(t[1], 19200);
            EXPECT_LE(t[2], 10800);
        }
        if (p.type == 0 && p.count == 1) downs.push_back(p.touches.at(0));
    }
    // The script's single fingers down: its three taps on the picture and the first of the two
    // fingers (the second goes down as a point-down listing both).
    ASSERT_EQ(downs.size(), fingersDown) << log;
    const int expected[3][2] = {{9600, 5400}, {19200, 0}, {0, 10800}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(downs[i][1], expected[i][0], 10);
        EXPECT_NEAR(downs[i][2], expected[i][1], 10);
    }
    bool twoSlots = false;
    for (const auto& p : packets)
        if (p.count == 2 && p.touches.size() == 2 && p.touches[0][0] != p.touches[1][0]) twoSlots = true;
    EXPECT_TRUE(twoSlots) << log;
}

// A phone held upright (points) and the shape of the box's picture on a landscape page.
struct Phone {
    int width, height;
};

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Where the picture of `shape` lies on the landscape page of `phone`, aspect-fit.
platform::graphics::Rect pictureOnPage(Phone phone, platform::graphics::Size shape) {
    return platform::graphics::makeRectWithAspectRatioInsideRect(
        shape, platform::graphics::Rect{0, 0, double(phone.height), double(phone.width)});
}

// The taps of a script on the page's picture: its centre, its top-right and bottom-left corners
// (the assistive button rests at the top left), a tap on a bar beside it when it has bars, then two
// fingers at once.
std::string tapsOnThePicture(Phone phone, platform::graphics::Size shape) {
    const auto r = pictureOnPage(phone, shape);
    std::string out = "tap-at " + number(r.midX()) + " " + number(r.midY()) + "\n" +
                      "tap-at " + number(r.maxX() - 0.1) + " " + number(r.minY() + 0.1) + "\n" +
                      "tap-at " + number(r.minX() + 0.1) + " " + number(r.maxY() - 0.1) + "\n";
    if (r.minX() >= 2) out += "tap-at " + number(r.maxX() + r.minX() / 2) + " " + number(r.midY()) + "\n";
    if (r.minY() >= 2) out += "tap-at " + number(r.midX()) + " " + number(r.maxY() + r.minY() / 2) + "\n";
    out += "two-finger-tap " + number(r.minX() + r.width() * 0.3) + " " + number(r.minY() + r.height() * 0.4) + " " +
           number(r.minX() + r.width() * 0.7) + " " + number(r.minY() + r.height() * 0.7) + " 0.2\n";
    return out;
}

struct MirrorProgram : ::testing::Test {
    fs::path folder = testsupport::programTestFolder("quendle-mirror");
    // How long a phone's run and a box may last: a run ends at its script's quit and a box when the
    // test stops it, so these only stop a hang; they grow as a sanitizer build slows the runs.
    const double phoneBound = 60;
    const std::string boxBound = testsupport::runForArgument(90);
    // The stream ports given to the boxes and phones of the test, kept from every other program.
    std::deque<testsupport::ReservedUdpPort> reserved;
    MirrorProgram() { fs::create_directories(folder); }
    ~MirrorProgram() override { fs::remove_all(folder); }

    // Runs a tool to its end; true when it ended with status 0.
    static bool make(const std::string& tool, std::vector<std::string> args) {
        ChildProcess child(tool, std::move(args), quiet());
        const int status = child.wait(60);
        EXPECT_EQ(status, 0) << child.output();
        return status == 0;
    }

    // quendle-box with its log in a file: the box logs all the while the phone plays, more than a
    // pipe holds, and nobody reads the pipe meanwhile (a full pipe would stall the box).
    std::unique_ptr<ChildProcess> startBox(const std::vector<std::string>& args) {
        fs::remove(boxLog());  // an earlier box's log is no answer from this one
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >\"" + boxLog().string() + "\" 2>&1",
                                          testsupport::testPath("QUENDLE_BOX_PATH")};
        shell.insert(shell.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>("/bin/sh", shell, quiet());
    }
    fs::path boxLog() const { return folder / "box.log"; }
    std::string boxOutput() const {
        std::ifstream in(boxLog());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Looks at the box's log every 50 ms until a hang.
    static constexpr int kLooks = static_cast<int>(testsupport::kHangSeconds / 0.05);
    // The box's log once `pattern` is in it.
    std::string waitForBox(const std::regex& pattern) const {
        std::string text;
        for (int i = 0; i < kLooks && !std::regex_search(text = boxOutput(), pattern); ++i) usleep(50'000);
        return text;
    }

    // The box's log once `pattern` is in it `times` times.
    std::string waitForBoxCount(const std::regex& pattern, long times) const {
        std::string text;
        for (int i = 0; i < kLooks; ++i) {
            text = boxOutput();
            if (std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()) >= times)
                break;
            usleep(50'000);
        }
        return text;
    }

    // Waits for the box's start-up lines; the environment that points quendle at it.
    std::vector<std::string> boxEnvironment(bool video) {
        const std::regex portsLine("discovery (\\d+) heartbeat (\\d+) remote control (\\d+) control (\\d+)");
        const std::string log = waitForBox(portsLine);
        std::smatch ports, display, producer;
        EXPECT_TRUE(std::regex_search(log, ports, portsLine)) << log;
        EXPECT_TRUE(std::regex_search(log, display, std::regex("remote display: listening on 127\\.0\\.0\\.1:(\\d+)")))
            << log;
        if (ports.empty() || display.empty()) return {};
        std::vector<std::string> environment = {
            "QUENDLE_DISCOVERY_ADDRESS=127.255.255.255", "QUENDLE_DISCOVERY_PORT=" + ports[1].str(),
            "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3].str(), "QUENDLE_CONTROL_PORT=" + ports[4].str(),
            "QUENDLE_REMOTE_DISPLAY_HEARTBEAT_PORT=" + display[1].str()};
        if (video) {
            EXPECT_TRUE(std::regex_search(log, producer,
                                          std::regex("\\[video\\] control on TCP (\\d+), heartbeats on UDP (\\d+)")))
                << log;
            if (producer.empty()) return {};
            environment.push_back("QUENDLE_VIDEO_PRODUCER_PORT=" + producer[1].str());
            environment.push_back("QUENDLE_VIDEO_HEARTBEAT_PORT=" + producer[2].str());
        }
        return environment;
    }

    // Encodes a moving ZVC stream of `size` ("WxH"; `half`: half-height pictures) and starts a box
    // that streams it to the GL page, with `game` telling its foreground application; the phone's
    // environment for it (empty, and a failure, when something did not start).
    std::vector<std::string> startStreamingBox(std::unique_ptr<ChildProcess>& box, const std::string& size, bool half,
                                               const std::vector<std::string>& game) {
        const std::string stream = (folder / "picture.zvc").string();
        std::vector<std::string> encode = {"--general", "--index", "--size", size, "--pictures", "150", "--content",
                                           "motion"};
        if (half) encode.push_back("--half");
        encode.push_back(stream);
        if (!make(testsupport::testPath("ZVCENC_PATH"), encode)) return {};
        const std::string streamPort = std::to_string(reserved.emplace_back().port()),
                          ackPort = std::to_string(reserved.emplace_back().port());
        std::vector<std::string> args = {"--discovery-port", "0", "--remote-port", "0", "--control-port", "0",
                                         "--remote-display-port", "0", "--stream-port", streamPort,
                                         "--stream-ack-port", ackPort, "--stream", stream, "--stream-rate", "30",
                                         "--run-for", boxBound};
        args.insert(args.end(), game.begin(), game.end());
        box = startBox(args);
        auto environment = boxEnvironment(false);
        if (environment.empty()) return {};
        environment.push_back("QUENDLE_STREAM_PORT=" + streamPort);
        environment.push_back("QUENDLE_STREAM_ACK_PORT=" + ackPort);
        return environment;
    }

    // The same for a "tavelli" box and its H.264 picture of `size`, its game asking for the
    // mirrored screen.
    std::vector<std::string> startTavelliBox(std::unique_ptr<ChildProcess>& box, const std::string& size) {
        const std::string stream = (folder / "picture.264").string();
        if (!make(testsupport::testPath("H264GEN_PATH"), {"--size", size, "--frames", "300", stream})) return {};
        box = startBox({"--discovery-port", "0", "--remote-port", "0", "--control-port", "0", "--remote-display-port",
                        "0", "--video-port", "0", "--video-heartbeat-port", "0", "--producer", "tavelli", "--app-id",
                        "1", "--app-mode", "1", "--h264", stream, "--run-for", boxBound});
        return boxEnvironment(true);
    }

    // Plays `script` against the box on the box's access point, from a phone past the tutorial that
    // has not seen the mirror prompt; its output.
    std::string playPhone(const std::vector<std::string>& environment, const std::string& script,
                          Phone phone = {375, 667}) {
        const std::string data = (folder / "data").string();
        testsupport::copyPastTutorialContainer(data);
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                         {"--data-dir", data, "--ssid", "quendle_0001", "--script", script, "--screenshot",
                          (folder / "shots").string(), "--run-for", testsupport::runForArgument(phoneBound), "--screen",
                          std::to_string(phone.width) + "x" + std::to_string(phone.height)},
                         quiet(environment));
        EXPECT_EQ(app.wait(testsupport::runEndWait(phoneBound)), 0) << app.output();
        EXPECT_TRUE(testsupport::endedBeforeItsBound(app.output())) << app.output();
        return app.output();
    }

    // Plays `page` on `phone` against the box (already started): `before` brings the page up, the
    // first-use prompt is answered when the page has one, the picture is saved, the taps of
    // tapsOnThePicture follow and the picture is saved again. Then checks the two pictures (for a
    // page that shows one): the box's picture where the page draws it for `shape` (colours),
    // black bars beside it. Returns the box's log once the taps have reached it and the box has
    // stopped.
    std::string playTaps(ChildProcess& box, const std::vector<std::string>& environment, const std::string& page,
                         Phone phone, platform::graphics::Size shape, const std::string& before, bool prompt,
                         bool picture = true) {
        fs::remove_all(folder / "shots");
        const fs::path script = folder / "taps.txt";
        std::ofstream(script) << before << "wait-for screen " << page << "\n"
                              << (prompt ? "wait-for text 我知道了\nwait 1\ntap 我知道了\n" : "wait 1\n")
                              << "wait 2\nscreenshot\n"
                              << tapsOnThePicture(phone, shape) << "wait 1\nscreenshot\nquit\n";
        const std::string out = playPhone(environment, script.string(), phone);
        EXPECT_TRUE(std::regex_search(out, std::regex("== screen \\d+: [^\n]*" + page))) << out;
        const auto pictures = stepPictures(page);
        EXPECT_EQ(pictures.size(), 2u) << out;
        if (picture)
            for (const auto& shot : pictures) expectThePictureWhereThePageDrawsIt(shot, phone, shape);
        waitForBoxCount(std::regex("remote multi-touch seq \\d+ touch type 1, 1 touches"), 4);
        EXPECT_EQ(box.stop(SIGTERM), 0);
        return boxOutput();
    }

    // A saved landscape picture of the page: the box's picture aspect-fit (many colours across its
    // middle), black bars beside it.
    static void expectThePictureWhereThePageDrawsIt(const platform::graphics::Bitmap& shot, Phone phone,
                                                    platform::graphics::Size shape) {
        ASSERT_EQ(shot.width(), phone.height * 2);
        ASSERT_EQ(shot.height(), phone.width * 2);
        const auto r = pictureOnPage(phone, shape);
        const auto px = [](double points) { return static_cast<int>(std::lround(points * 2)); };
        const int midY = px(r.midY());
        EXPECT_GT(coloursAlong(shot, midY, px(r.minX()) + 4, px(r.maxX()) - 4), 20u);
        std::set<uint32_t> bars;
        for (int x = 0; x + 2 < px(r.minX()); x += 2) {
            bars.insert(shot.pixel(x, midY) & 0xFFFFFF);
            bars.insert(shot.pixel(shot.width() - 1 - x, midY) & 0xFFFFFF);
        }
        const int midX = px(r.midX());
        for (int y = 0; y + 2 < px(r.minY()); y += 2) bars.insert(shot.pixel(midX, shot.height() - 1 - y) & 0xFFFFFF);
        const bool barred = r.minX() >= 2 || r.minY() >= 2;
        EXPECT_EQ(bars, barred ? std::set<uint32_t>{0} : std::set<uint32_t>{}) << "bars";
        // The picture's first and last rows are drawn too (the shape, not a flat band): more than
        // a bar's one colour along them.
        EXPECT_GT(coloursAlong(shot, px(r.minY()) + 3, px(r.minX()), px(r.maxX())), 4u) << "top edge";
        EXPECT_GT(coloursAlong(shot, px(r.maxY()) - 3, px(r.minX()), px(r.maxX())), 4u) << "bottom edge";
    }

    // The two pictures the script saved after the prompt, in order.
    std::vector<platform::graphics::Bitmap> stepPictures(const std::string& page) {
        std::map<std::string, fs::path> steps;
        for (const auto& entry : fs::directory_iterator(folder / "shots")) {
            const std::string name = entry.path().filename().string();
            if (name.find("-step-" + page) != std::string::npos) steps.emplace(name, entry.path());
        }
        std::vector<platform::graphics::Bitmap> out;
        for (const auto& [name, path] : steps)
            if (auto b = readPng(path)) out.push_back(std::move(*b));
        return out;
    }
};

TEST_F(MirrorProgram, TheGLPageShowsTheBoxsStreamAndTheBoxLogsBeatsAndTouches) {
    std::unique_ptr<ChildProcess> box;
    const auto environment = startStreamingBox(box, "640x360", false, {"--app-id", "1", "--app-mode", "1"});
    ASSERT_FALSE(environment.empty());
    const std::string out = playPhone(environment, testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/mirror-tap.txt");
    EXPECT_TRUE(std::regex_search(out, std::regex("== screen \\d+: [^\n]*RemoteDisplayViewController"))) << out;

    // The page is landscape; the 16:9 picture fills it and moves: many colours along its middle
    // row, not the same twice.
    const auto pictures = stepPictures("RemoteDisplayViewController");
    ASSERT_EQ(pictures.size(), 2u);
    const auto& first = pictures[0];
    EXPECT_GT(first.width(), first.height());
    EXPECT_GT(coloursAlong(first, first.height() / 2, 0, first.width()), 50u);
    EXPECT_GT(coloursAlong(first, first.height() / 4, 0, first.width()), 50u);
    bool moved = false;
    for (int x = 0; x < first.width() && !moved; x += 7) moved = first.pixel(x, first.height() / 2) != pictures[1].pixel(x, first.height() / 2);
    EXPECT_TRUE(moved);

    // The taps' packets may still be on their way to the box when the phone quits: the last is the
    // second finger's lift.
    waitForBoxCount(std::regex("remote multi-touch seq \\d+ touch type 1, 1 touches"), 4);
    EXPECT_EQ(box->stop(SIGTERM), 0);
    const std::string log = boxOutput();
    EXPECT_TRUE(std::regex_search(log, std::regex("remote display: stream started"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("remote display: beat 3 on connection 1"))) << log;
    expectTheTapsWhereTheFingersWere(log);
}

TEST_F(MirrorProgram, TheTavelliPageShowsTheProducersPictureAspectFitAndTheBoxLogsTouches) {
    std::unique_ptr<ChildProcess> box;
    const auto environment = startTavelliBox(box, "640x360");
    ASSERT_FALSE(environment.empty());
    const std::string out = playPhone(environment, testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/mirror-tavelli.txt");
    EXPECT_TRUE(std::regex_search(out, std::regex("== screen \\d+: [^\n]*QualcommRemoteDisplayViewController"))) << out;

    // A 16:9 picture on the landscape page fills it (the bars aspect-fit leaves are under a point):
    // colours along its rows, and its lower half (the moving pattern under the bar code) changes
    // between the two.
    const auto pictures = stepPictures("QualcommRemoteDisplayViewController");
    ASSERT_EQ(pictures.size(), 2u);
    const auto& first = pictures[0];
    const int w = first.width(), h = first.height();
    EXPECT_GT(w, h);
    EXPECT_GT(coloursAlong(first, h * 3 / 4, 0, w), 50u);
    bool moved = false;
    for (int x = 0; x < w && !moved; x += 7) moved = first.pixel(x, h * 3 / 4) != pictures[1].pixel(x, h * 3 / 4);
    EXPECT_TRUE(moved);

    // The taps' packets may still be on their way to the box when the phone quits: the last is the
    // second finger's lift.
    waitForBoxCount(std::regex("remote multi-touch seq \\d+ touch type 1, 1 touches"), 4);
    EXPECT_EQ(box->stop(SIGTERM), 0);
    const std::string log = boxOutput();
    EXPECT_TRUE(std::regex_search(log, std::regex("\\[video\\] restart towards port \\d+"))) << log;
    expectTheTapsWhereTheFingersWere(log);
}

// The GL page on the three phone sizes, each with a stream of another shape: a 16:9 picture on the
// 3:2 phone (bars above and below), a 4:3 stream of half-height pictures (drawn at the box's 4:3,
// not as a flat band) and a 160x96 stream (5:3, bars beside it). Touches reach the box at their
// point of the picture; a tap on a bar reaches nothing.
TEST_F(MirrorProgram, TheGLPageDrawsTheBoxsShapeAndTouchesLandOnItsPictureOnEveryPhone) {
    struct Case {
        Phone phone;
        int width, height;
        bool half;
    } const cases[] = {{{320, 480}, 640, 360, false}, {{375, 667}, 640, 480, true}, {{414, 736}, 160, 96, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.phone.width) + "x" + std::to_string(c.phone.height));
        std::unique_ptr<ChildProcess> box;
        const auto environment = startStreamingBox(box, std::to_string(c.width) + "x" + std::to_string(c.height),
                                                   c.half, {"--app-id", "1", "--app-mode", "1"});
        ASSERT_FALSE(environment.empty());
        const std::string log = playTaps(*box, environment, "RemoteDisplayViewController", c.phone,
                                         {double(c.width), double(c.height)}, "", true);
        expectTheTapsWhereTheFingersWere(log);
    }
}

// The H.264 page the same way: 16:9 on the 3:2 phone, 160x96 on the default phone, 4:3 on the large
// one.
TEST_F(MirrorProgram, TheTavelliPageDrawsThePictureAspectFitAndTouchesLandOnItOnEveryPhone) {
    struct Case {
        Phone phone;
        int width, height;
    } const cases[] = {{{320, 480}, 640, 360}, {{375, 667}, 160, 96}, {{414, 736}, 640, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.phone.width) + "x" + std::to_string(c.phone.height));
        std::unique_ptr<ChildProcess> box;
        const auto environment = startTavelliBox(box, std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_FALSE(environment.empty());
        const std::string log = playTaps(*box, environment, "QualcommRemoteDisplayViewController", c.phone,
                                         {double(c.width), double(c.height)}, "", true);
        expectTheTapsWhereTheFingersWere(log);
    }
}

// The touch-only page of a second player on the three phones: the whole page stands for the box's
// screen, whatever the phone's size.
TEST_F(MirrorProgram, TheTouchOnlyPageSendsTouchesWhereTheFingersAreOnEveryPhone) {
    for (const Phone phone : {Phone{320, 480}, Phone{375, 667}, Phone{414, 736}}) {
        SCOPED_TRACE(std::to_string(phone.width) + "x" + std::to_string(phone.height));
        const auto box = startBox({"--discovery-port", "0", "--remote-port", "0", "--control-port", "0",
                                   "--remote-display-port", "0", "--player", "1", "--app-id", "5", "--app-name",
                                   "com.party", "--app-mode", "1", "--app-type", "1", "--run-for", boxBound});
        const auto environment = boxEnvironment(false);
        ASSERT_FALSE(environment.empty());
        const std::string log =
            playTaps(*box, environment, "SlaveRemoteDispalyViewController", phone,
                     {double(phone.height), double(phone.width)},
                     "wait-for alert 是否加入: com.party\nwait 1\ntap 加入游戏\n", false, false);
        expectTheTapsWhereTheFingersWere(log);
    }
}

// A box for one player (its mirror word is followed) that tells its application only with the
// connect reply and when it changes, and whose mirror word says the mirrored screen is shown, with
// a game that asks for the mirrored screen (mode 1) or leaves it to the mirror word (mode -1): the
// application observer and the mirror word both want the page, and the phone shows one page with
// one stream.
TEST_F(MirrorProgram, ABoxReportingItsApplicationOnlyOnChangesWithTheMirrorWordGetsOnePageAndOneStream) {
    for (const char* mode : {"1", "-1"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        std::unique_ptr<ChildProcess> box;
        const auto environment =
            startStreamingBox(box, "640x360", false, {"--type", "2", "--app-id", "1", "--app-mode", mode,
                                                      "--app-info", "changes", "--mirror"});
        ASSERT_FALSE(environment.empty());
        const fs::path script = folder / "one-page.txt";
        std::ofstream(script) << "wait-for screen RemoteDisplayViewController\nwait 5\nquit\n";
        const std::string out = playPhone(environment, script.string());
        const std::regex screenLine("== screen \\d+: ([^\n]*)");
        size_t screens = 0;
        for (std::sregex_iterator it(out.begin(), out.end(), screenLine), end; it != end; ++it) {
            const std::string chain = (*it)[1];
            const std::regex page("RemoteDisplayViewController");
            EXPECT_LE(std::distance(std::sregex_iterator(chain.begin(), chain.end(), page), std::sregex_iterator()), 1)
                << chain;
            ++screens;
        }
        EXPECT_GT(screens, 0u) << out;
        EXPECT_EQ(box->stop(SIGTERM), 0);
        const std::string log = boxOutput();
        const std::regex started("remote display: stream started");
        EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), started), std::sregex_iterator()), 1)
            << log;
        EXPECT_FALSE(std::regex_search(log, std::regex("on connection 2"))) << log;
    }
}

// The screens quendle printed ("== screen N: chain"), in order.
std::vector<std::string> screenChains(const std::string& out) {
    std::vector<std::string> chains;
    const std::regex screenLine("== screen \\d+: ([^\n]*)");
    for (std::sregex_iterator it(out.begin(), out.end(), screenLine), end; it != end; ++it) chains.push_back((*it)[1]);
    return chains;
}

size_t occurrences(const std::string& text, const std::string& pattern) {
    const std::regex r(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), r), std::sregex_iterator()));
}

// A box for one player that reports its application only when it changes, with its mirror word on
// and a game that asks for the mirrored screen; while the phone shows the page, one of the two
// reasons goes: the mirror word goes off during the game, or the game ends while the word stays.
// The other reason keeps the page: once up, every screen the phone shows has the one page on top,
// and the box streams to one heartbeat connection, started once.
TEST_F(MirrorProgram, WhenOneOfTheTwoReasonsForThePageGoesThePageAndItsStreamStay) {
    struct Case {
        const char* what;
        const char* change;  // the box's command while the page shows
    } const cases[] = {
        {"the mirror word goes off during the game", "mirror off"},
        {"the game ends while the mirror word stays", "app 2 com.home 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path commands = folder / "commands.txt";
        std::ofstream(commands) << "wait-stream\nsleep 2\n" << c.change << "\n";
        std::unique_ptr<ChildProcess> box;
        const auto environment =
            startStreamingBox(box, "640x360", false,
                              {"--type", "2", "--app-id", "1", "--app-name", "com.race", "--app-mode", "1",
                               "--app-info", "changes", "--mirror", "--commands", commands.string()});
        ASSERT_FALSE(environment.empty());
        const fs::path script = folder / "reasons.txt";
        std::ofstream(script) << "wait-for screen RemoteDisplayViewController\nwait 8\n"
                                 "expect screen RemoteDisplayViewController\nquit\n";
        const std::string out = playPhone(environment, script.string());
        EXPECT_EQ(box->stop(SIGTERM), 0);
        const std::string log = boxOutput();
        EXPECT_EQ(occurrences(log, "\\[commands\\] " + std::string(c.change)), 1u) << log;

        const auto chains = screenChains(out);
        const auto shown = std::find_if(chains.begin(), chains.end(), [](const std::string& chain) {
            return chain.find("RemoteDisplayViewController") != std::string::npos;
        });
        ASSERT_NE(shown, chains.end()) << out;
        for (auto it = shown; it != chains.end(); ++it) {
            EXPECT_EQ(occurrences(*it, "RemoteDisplayViewController"), 1u) << *it;
            EXPECT_TRUE(std::regex_search(*it, std::regex("> RemoteDisplayViewController \\(t=[0-9.]+\\)$"))) << *it;
        }
        EXPECT_EQ(occurrences(log, "remote display: stream started"), 1u) << log;
        EXPECT_EQ(occurrences(log, "on connection 2"), 0u) << log;
    }
}

// A finger dragging on the page when the box's mirror word goes off (the page's only reason, on a
// box that reports its application only on changes): the box hears the finger down, its moves
// along the path, and its release where it last was; no point off that path (no jump to an edge),
// and nothing of the finger after the release.
TEST_F(MirrorProgram, ADragWhileThePageGoesEndsWhereTheFingerLastWas) {
    const fs::path commands = folder / "commands.txt";
    std::ofstream(commands) << "wait-stream\nwait-touches 6\nsleep 1\nmirror off\n";
    std::unique_ptr<ChildProcess> box;
    const auto environment =
        startStreamingBox(box, "640x360", false,
                          {"--type", "2", "--app-info", "changes", "--mirror", "--commands", commands.string()});
    ASSERT_FALSE(environment.empty());
    // On the landscape page of the default phone (667 x 375 points, the 16:9 picture filling it):
    // from (150, 120) to (500, 260) over 8 s, far from every edge.
    const fs::path script = folder / "drag.txt";
    std::ofstream(script) << "wait-for screen RemoteDisplayViewController\nwait-for text 我知道了\nwait 1\ntap 我知道了\n"
                             "wait 1\ndrag 150 120 500 260 8\nwait 1\nexpect screen TrackpadViewController\nquit\n";
    const std::string out = playPhone(environment, script.string());
    const auto chains = screenChains(out);
    ASSERT_FALSE(chains.empty()) << out;
    EXPECT_TRUE(std::regex_search(chains.back(), std::regex("> TrackpadViewController \\(t=[0-9.]+\\)$"))) << out;
    EXPECT_EQ(box->stop(SIGTERM), 0);
    const std::string log = boxOutput();
    ASSERT_EQ(occurrences(log, "\\[commands\\] mirror off"), 1u) << log;

    const auto packets = touchesInLog(log);
    std::string record;  // the box's multi-touch lines, for a failure's message
    const std::regex touchLine("remote multi-touch[^\n]*");
    for (std::sregex_iterator it(log.begin(), log.end(), touchLine), end; it != end; ++it) record += it->str() + "\n";
    SCOPED_TRACE(record);
    ASSERT_GE(packets.size(), 3u) << log;
    EXPECT_EQ(packets.front().type, 0);
    const auto grid = [](double x, double y) { return std::array<double, 2>{x / 667 * 19200, y / 375 * 10800}; };
    const auto from = grid(150, 120), to = grid(500, 260);
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(packets[i].touches.size(), 1u);
        const auto& t = packets[i].touches[0];
        // On the path: between its ends, and on the line through them (within a few pixels of the
        // box's screen).
        EXPECT_GE(t[1], from[0] - 20);
        EXPECT_LE(t[1], to[0] + 20);
        const double along = (t[1] - from[0]) / (to[0] - from[0]);
        EXPECT_NEAR(t[2], from[1] + along * (to[1] - from[1]), 40);
        if (i + 1 < packets.size()) {
            EXPECT_EQ(packets[i].type, i == 0 ? 0 : 2);
        }
    }
    // The release comes last, where the box last had the finger; the drag went on for seconds.
    const auto& up = packets.back();
    EXPECT_EQ(up.type, 1);
    const auto& last = packets[packets.size() - 2];
    EXPECT_EQ(up.touches[0], last.touches[0]);
    EXPECT_LT(up.touches[0][1], to[0] - 1000) << "released before the drag's end";
}

}  // namespace
