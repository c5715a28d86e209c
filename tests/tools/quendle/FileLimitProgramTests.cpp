// The program under a file-size limit (ulimit -f): a write past it fails and is said on the console;
// the program runs on and ends as asked, rather than dying of SIGXFSZ at its first log line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// The limit: above what a sanitizer's runtime writes of its own before main (ThreadSanitizer: a
// file of 512 KiB in /tmp), so that the program itself meets it.
constexpr std::uintmax_t kLimitBytes = std::uintmax_t(4) << 20;

// The log files (name, day yyyyMMdd, ".log") under `folder`, with the file the same log takes on the
// next day: a run that starts after midnight writes that one.
std::vector<fs::path> logFilesOfTodayAndTomorrow(const fs::path& folder) {
    std::vector<fs::path> files;
    const std::regex dated("(.*)(\\d{4})(\\d{2})(\\d{2})\\.log");
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::smatch day;
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !std::regex_match(name, day, dated)) continue;
        files.push_back(entry.path());
        using namespace std::chrono;
        const year_month_day next{sys_days{year_month_day{year{std::stoi(day[2])}, month{unsigned(std::stoi(day[3]))},
                                                           std::chrono::day{unsigned(std::stoi(day[4]))}}} +
                                  days{1}};
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02u%02u", int(next.year()), unsigned(next.month()), unsigned(next.day()));
        files.push_back(entry.path().parent_path() / (day[1].str() + text + ".log"));
    }
    return files;
}

TEST(FileLimitProgramTest, AWriteBeyondTheLimitIsAnErrorLineNotTheEnd) {
    const fs::path folder = testsupport::programTestFolder("quendle-file-limit");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<std::string> args = {"--data-dir", (folder / "data").string(), "--ssid", "none"};

    // A first run makes the log; then the log is as long as the limit allows, so that the next
    // run's first line goes past it.
    {
        std::vector<std::string> first = args;
        first.insert(first.end(), {"--run-for", "0.2"});
        testsupport::ChildProcess app(testsupport::testPath("QUENDLE_PATH"), first, testsupport::quiet());
        ASSERT_TRUE(app.started());
        ASSERT_EQ(app.wait(), 0) << app.output();
    }
    const auto logs = logFilesOfTodayAndTomorrow(folder / "data");
    ASSERT_FALSE(logs.empty()) << "the first run left no log";
    for (const auto& log : logs) {
        std::ofstream(log, std::ios::app).close();
        fs::resize_file(log, kLimitBytes);
    }

    // The limit is set for quendle alone; the output goes through the test's pipe.
    std::vector<std::string> limited = {"--fsize=" + std::to_string(kLimitBytes), testsupport::testPath("QUENDLE_PATH")};
    limited.insert(limited.end(), args.begin(), args.end());
    limited.insert(limited.end(), {"--run-for", "2"});
    testsupport::ChildProcess app("/usr/bin/prlimit", limited, testsupport::quiet());
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.wait(), 0) << app.output();
    EXPECT_NE(app.output().find("quendle: stopped after 2 s"), std::string::npos) << app.output();
    EXPECT_NE(app.output().find("cannot write"), std::string::npos) << app.output();
    EXPECT_NE(app.output().find("File too large"), std::string::npos) << app.output();
    fs::remove_all(folder);
}

}  // namespace
