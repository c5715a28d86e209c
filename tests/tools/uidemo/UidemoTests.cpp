// uidemo end to end: the built-in script's output matches the golden text kept beside this file
// (rewritten only with UPDATE_GOLDEN=1; read the difference before committing it), the screenshot
// is a PNG of the whole screen, and a script that cannot be played ends with status 1 and the line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graphics/Codecs.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace {

// A file that cannot be opened gives an empty string, because the iterator of a failed stream is
// at its end from the start. The tests check empty() to tell that case apart.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps the files of test runs going on at the same time apart.
std::string tempPath(const std::string& name) {
    return testing::TempDir() + "uidemo-test-" + std::to_string(getpid()) + "-" + name;
}

// The first line where the two texts differ, for a readable failure.
std::string firstDifference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int n = 1;; ++n) {
        bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
        if (!ha && !hb) return "equal";
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(n) + ":\n  golden: " + (ha ? la : "<end>") + "\n  now:    " + (hb ? lb : "<end>");
    }
}

TEST(Uidemo, BuiltInScriptMatchesTheGoldenTextAndWritesAScreenshot) {
    const std::string shot = tempPath("screen.png");
    testsupport::ChildProcess demo(testsupport::testPath("UIDEMO_PATH"), {"--screenshot", shot});
    ASSERT_TRUE(demo.started());
    // The status is checked before the text is compared, so a run that failed shows its own output
    // instead of a difference.
    ASSERT_EQ(demo.wait(60.0), 0) << demo.output();
    const std::string& out = demo.output();

    const char* update = std::getenv("UPDATE_GOLDEN");
    // Only the exact value "1" rewrites the text. The temporary stream closes at the end of its
    // statement, so the read below sees the new file whole and the comparison in the same run
    // holds.
    if (update && std::string(update) == "1") {
        std::ofstream(testsupport::testPath("UIDEMO_GOLDEN"), std::ios::binary) << out;
        std::printf("rewrote %s\n", testsupport::testPath("UIDEMO_GOLDEN").c_str());
    }
    std::string golden = readAll(testsupport::testPath("UIDEMO_GOLDEN"));
    ASSERT_FALSE(golden.empty()) << "no golden text at " << testsupport::testPath("UIDEMO_GOLDEN") << " (run with UPDATE_GOLDEN=1)";
    // Comparing inside EXPECT_TRUE keeps a failure down to the first differing line, where
    // EXPECT_EQ would print both texts in full.
    EXPECT_TRUE(golden == out) << firstDifference(golden, out);

    std::string png = readAll(shot);
    ASSERT_FALSE(png.empty()) << "no screenshot at " << shot;
    std::string error;
    auto bitmap = platform::graphics::decodePng(
        {reinterpret_cast<const uint8_t*>(png.data()), png.size()}, &error);
    ASSERT_TRUE(bitmap) << error;
    EXPECT_EQ(bitmap->width(), 750);  // 375 points at scale 2
    // 667 points at scale 2.
    EXPECT_EQ(bitmap->height(), 1334);
    unlink(shot.c_str());
}

TEST(Uidemo, RunsTheSameTwice) {
    // No stored text is involved here: the two runs are compared with each other, which shows that
    // the output does not change from run to run, as the golden comparison needs.
    testsupport::ChildProcess first(testsupport::testPath("UIDEMO_PATH"), {}), second(testsupport::testPath("UIDEMO_PATH"), {});
    ASSERT_EQ(first.wait(60.0), 0);
    ASSERT_EQ(second.wait(60.0), 0);
    EXPECT_TRUE(first.output() == second.output()) << firstDifference(first.output(), second.output());
}

TEST(Uidemo, AStepThatCannotBeDoneEndsWithItsLine) {
    struct Case {
        std::string script, message;
    };
    const std::vector<Case> cases = {
        {"dump\ntap \"Nowhere\"\n", "uidemo: line 2: tap: no visible"},
        {"fly away\n", "uidemo: line 1: unknown step \"fly\""},
        {"wait -1\n", "uidemo: line 1: wait takes seconds"},
        {"touches\n0.000 up 1\nend\n", "uidemo: line 1: line 1: finger 1 is not down"},
        {"touches\n0.000 down 1 10 10\n", "uidemo: line 1: touches without an \"end\" line"},
        {"type abc\n", "uidemo: line 1: type: no first responder"},
    };
    const std::string path = tempPath("script.txt");
    for (const auto& c : cases) {
        // Opening truncates the script of the case before, and the temporary stream is closed
        // before the child process starts, so the child reads exactly this script.
        std::ofstream(path, std::ios::binary) << c.script;
        testsupport::ChildProcess::Options options;
        // The message is looked for in output(), so standard error has to be merged into it.
        options.mergeStandardError = true;
        testsupport::ChildProcess demo(testsupport::testPath("UIDEMO_PATH"), {"--script", path}, options);
        ASSERT_TRUE(demo.started());
        // EXPECT rather than ASSERT lets the remaining cases run after one has failed.
        EXPECT_EQ(demo.wait(60.0), 1) << c.script << demo.output();
        EXPECT_NE(demo.output().find(c.message), std::string::npos) << c.script << demo.output();
    }
    unlink(path.c_str());
}

// The kit's tour: each container shown, used by a tap and closed, a whole-screen picture of each,
// and the typed password nowhere in what is printed.
TEST(Uidemo, KitTourShowsEachContainerWithAScreenshot) {
    const std::string dir = tempPath("uikit");
    // mkdir fails on a directory that already exists, so the tour begins with an empty one.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    testsupport::ChildProcess tour(testsupport::testPath("UIDEMO_PATH"), {"--uikit", "--screenshots", dir});
    ASSERT_TRUE(tour.started());
    ASSERT_EQ(tour.wait(60.0), 0) << tour.output();
    const std::string& out = tour.output();
    // Only the presence of each text is checked, neither its order nor what stands around it.
    for (const char* line : {"> alert: Join with a password of 11 characters", "> sheet: Restart the box",
                             "> panel: Hide", "> prompt: Retry", "RVAlertTextField", "RVActionSheetView",
                             "RVProgressHUDView", "RVPromptView"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The string has 11 characters, the length that the alert line above reports in its place.
    EXPECT_EQ(out.find("s3cret-pass"), std::string::npos);
    for (const char* name : {"alert", "sheet", "panel", "prompt", "prompt-buttons", "hud", "hud-status"}) {
        const std::string path = dir + "/uikit-" + name + ".png";
        std::string png = readAll(path), error;
        auto bitmap = platform::graphics::decodePng({reinterpret_cast<const uint8_t*>(png.data()), png.size()}, &error);
        ASSERT_TRUE(bitmap) << path << ": " << error;
        EXPECT_EQ(bitmap->width(), 750);
        EXPECT_EQ(bitmap->height(), 1334);
        // Each picture is removed once it has been checked, because the rmdir after the loop works
        // only on an empty directory.
        unlink(path.c_str());
    }
    rmdir(dir.c_str());
}

}  // namespace
