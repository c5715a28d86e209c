// The program under a file-size limit (ulimit -f): a write past it fails and is said on the console;
// the program runs on and ends as asked, rather than dying of SIGXFSZ at its first log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/ProgramTestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(FileLimitProgramTest, AWriteBeyondTheLimitIsAnErrorLineNotTheEnd) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime writes a file of its own (512 KiB in /tmp) before the program's
    // first line runs, so a limit of 0 ends it there whatever the program does.
    GTEST_SKIP() << "the ThreadSanitizer runtime writes past a file-size limit of 0 before main";
#endif
    const fs::path folder = testsupport::programTestFolder("quendle-file-limit");
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The shell sets the limit for quendle alone; the output goes through the test's pipe.
    testsupport::ChildProcess app("/bin/sh",
                                  {"-c", "ulimit -f 0 && exec \"$0\" \"$@\"", QUENDLE_PATH, "--data-dir",
                                   (folder / "data").string(), "--ssid", "none", "--run-for", "2"},
                                  testsupport::quiet());
    ASSERT_TRUE(app.started());
    const int status = app.wait(60);
    EXPECT_EQ(status, 0) << app.output();
    EXPECT_NE(app.output().find("quendle: stopped after 2 s"), std::string::npos) << app.output();
    EXPECT_NE(app.output().find("cannot write"), std::string::npos) << app.output();
    EXPECT_NE(app.output().find("File too large"), std::string::npos) << app.output();
    fs::remove_all(folder);
}

}  // namespace
