// The mirrored screen with both programs, as a user plays it: quendle-box serves a box on loopback
// whose game wants the mirrored screen, quendle joins the box's access point, links it and shows the
// page, answers the first-use prompt, saves the picture and taps it (tools/quendle/mirror-*.txt).
// The default box streams ZVC to the GL page after the page's first remote-display beat; a "tavelli"
// box's video producer streams H.264 to the platform-decoder page after its restart request. The
// saved pictures show the box's moving picture, and the box logs the beats and the touches. Real
// time, two processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <array>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "platform/graphics/Codecs.h"
#include "tests/app/Mirror/MirrorBox.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"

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
// no touch off the box's screen.
void expectTheTapsWhereTheFingersWere(const std::string& log) {
    const auto packets = touchesInLog(log);
    std::vector<std::array<int, 3>> downs;
    for (const auto& p : packets) {
        for (const auto& t : p.touches) {
            EXPECT_LE(t[1], 19200);
            EXPECT_LE(t[2], 10800);
        }
        if (p.type == 0 && p.count == 1) downs.push_back(p.touches.at(0));
    }
    // The script's last four single fingers down: its three taps and the first of the two fingers
    // (the second goes down as a point-down listing both).
    ASSERT_GE(downs.size(), 4u) << log;
    const size_t first = downs.size() - 4;
    const int expected[3][2] = {{9600, 5400}, {19200, 0}, {0, 10800}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(downs[first + i][1], expected[i][0], 10);
        EXPECT_NEAR(downs[first + i][2], expected[i][1], 10);
    }
    bool twoSlots = false;
    for (const auto& p : packets)
        if (p.count == 2 && p.touches.size() == 2 && p.touches[0][0] != p.touches[1][0]) twoSlots = true;
    EXPECT_TRUE(twoSlots) << log;
}

struct MirrorProgram : ::testing::Test {
    fs::path folder = testsupport::programTestFolder("quendle-mirror");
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
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >\"" + boxLog().string() + "\" 2>&1",
                                          QUENDLE_BOX_PATH};
        shell.insert(shell.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>("/bin/sh", shell, quiet());
    }
    fs::path boxLog() const { return folder / "box.log"; }
    std::string boxOutput() const {
        std::ifstream in(boxLog());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The box's log once `pattern` is in it (20 s at most).
    std::string waitForBox(const std::regex& pattern) const {
        std::string text;
        for (int i = 0; i < 400 && !std::regex_search(text = boxOutput(), pattern); ++i) usleep(50'000);
        return text;
    }

    // The box's log once `pattern` is in it `times` times (20 s at most).
    std::string waitForBoxCount(const std::regex& pattern, long times) const {
        std::string text;
        for (int i = 0; i < 400; ++i) {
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

    // Plays `script` against the box on the box's access point, from a phone past the tutorial that
    // has not seen the mirror prompt; its output.
    std::string playPhone(const std::vector<std::string>& environment, const std::string& script) {
        const std::string data = (folder / "data").string();
        testsupport::copyPastTutorialContainer(data);
        ChildProcess app(QUENDLE_PATH,
                         {"--data-dir", data, "--ssid", "quendle_0001", "--script", script, "--screenshot",
                          (folder / "shots").string(), "--run-for", "60"},
                         quiet(environment));
        EXPECT_EQ(app.wait(70), 0) << app.output();
        return app.output();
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
    const std::string stream = (folder / "demo.zvc").string();
    ASSERT_TRUE(make(ZVCENC_PATH, {"--general", "--index", "--size", "640x360", "--pictures", "150", "--content", "motion",
                                   stream}));
    const std::string streamPort = std::to_string(quendle::testing::freeUdpPort()), ackPort = std::to_string(quendle::testing::freeUdpPort());
    const auto box = startBox({"--discovery-port", "0", "--remote-port", "0", "--control-port", "0",
                               "--remote-display-port", "0", "--stream-port", streamPort, "--stream-ack-port", ackPort,
                               "--app-id", "1", "--app-mode", "1", "--stream", stream, "--stream-rate", "30",
                               "--run-for", "90"});
    auto environment = boxEnvironment(false);
    ASSERT_FALSE(environment.empty());
    environment.push_back("QUENDLE_STREAM_PORT=" + streamPort);
    environment.push_back("QUENDLE_STREAM_ACK_PORT=" + ackPort);
    const std::string out = playPhone(environment, QUENDLE_SOURCE_DIR "/tools/quendle/mirror-tap.txt");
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
    const std::string stream = (folder / "demo.264").string();
    ASSERT_TRUE(make(H264GEN_PATH, {"--size", "640x360", "--frames", "300", stream}));
    const auto box = startBox({"--discovery-port", "0", "--remote-port", "0", "--control-port", "0",
                               "--remote-display-port", "0", "--video-port", "0", "--video-heartbeat-port", "0",
                               "--producer", "tavelli", "--app-id", "1", "--app-mode", "1", "--h264", stream,
                               "--run-for", "90"});
    const auto environment = boxEnvironment(true);
    ASSERT_FALSE(environment.empty());
    const std::string out = playPhone(environment, QUENDLE_SOURCE_DIR "/tools/quendle/mirror-tavelli.txt");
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

}  // namespace
