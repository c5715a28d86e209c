// The application log sink: file naming, line format, order under eight threads, midnight, type
// changes and the clean-up boundary — on a virtual clock that reads 2015-10-20 15:04:05.123 in a
// fixed zone (Asia/Shanghai) and locale (en_US).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app/Libraries/Logging/LogManager.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/locale/Locale.h"
#include "platform/locale/TimeZone.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"

namespace quendle {
namespace {

namespace fs = std::filesystem;

// Builds the environment's options for a given start time, so that the fixture can take that time
// as a constructor argument and MidnightTest can pass another.
platform::testing::TestEnvironment::Options clockAt(double wallSeconds) {
    platform::testing::TestEnvironment::Options o;
    o.clock.wallSeconds = wallSeconds;
    return o;
}

constexpr double kOctober20At150405 = 1445324645.123;  // 15:04:05.123 in Shanghai

// Sets the process-wide zone and locale for one test and resets them afterwards. The file names
// and line times checked here are local: the start time is 07:04:05 UTC, and the zone makes it
// 15:04:05.
struct ZoneAndLocale {
    ZoneAndLocale() {
        platform::TimeZone::setDefault(*platform::TimeZone::named("Asia/Shanghai"));
        platform::Locale::setCurrent(platform::Locale("en_US"));
    }
    ~ZoneAndLocale() {
        platform::TimeZone::resetDefault();
        platform::Locale::resetToEnvironment();
    }
};

// Gives an empty vector for a file that does not exist, so a missing log shows up as a wrong size
// or content and not as an error of its own.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Catches all console output and runs the client in a temporary container on the virtual clock.
// Console lines can arrive from another thread, so consoleMutex must be held whenever console is
// read.
class LoggingClientTest : public ::testing::Test {
protected:
    explicit LoggingClientTest(double wallSeconds = kOctober20At150405) : env(clockAt(wallSeconds)) {
        platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(consoleMutex);
            console.push_back(line);
        });
    }
    // The sink uses consoleMutex and console. Removing it in the destructor's body comes before
    // the members are destroyed, so a late line cannot reach them.
    ~LoggingClientTest() override { platform::Console::setSink(nullptr); }

    // Waits until the lines the client queued so far are written.
    static void drain(LoggingClient& client) { ASSERT_TRUE(client.flush(10.0)); }

    // Every client made here has the same folder and base name, so a second one on the same day
    // continues the first one's file.
    std::shared_ptr<LoggingClient> makeClient() {
        return LoggingClient::create({container.container().documentsPath(), "Demo"});
    }
    std::string logDirectory() const { return container.container().documentsPath() + "/Demo"; }

    ZoneAndLocale zoneAndLocale;
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    std::mutex consoleMutex;
    std::vector<std::string> console;
};

TEST_F(LoggingClientTest, FirstLineOpensTheDaysFileAndASecondRunAppends) {
    auto client = makeClient();
    EXPECT_TRUE(fs::is_directory(logDirectory()));  // made at creation
    EXPECT_FALSE(client->isFileOpen());             // opened by the first line only
    client->print("hello", "-[ApplicationData read]", 144);
    drain(*client);
    EXPECT_EQ(client->fileName(), "Demo20151020");
    EXPECT_EQ(client->filePath(), logDirectory() + "/Demo20151020.log");
    EXPECT_TRUE(client->hasObservedType());
    // 12-hour hour without an AM/PM marker.
    EXPECT_EQ(lines(client->filePath()),
              (std::vector<std::string>{"2015-10-20 03:04:05.123 -[ApplicationData read] [LINE 144] hello"}));
    {
        std::lock_guard lock(consoleMutex);
        EXPECT_EQ(console, (std::vector<std::string>{"-[ApplicationData read] [LINE 144] hello"}));
    }

    // Drops the first client before the second is made, which stands for a restart of the
    // application. Two lines at the end show that the file was appended to and not truncated.
    client.reset();
    auto second = makeClient();
    second->print("again", "-[X y]", 7);
    drain(*second);
    EXPECT_EQ(lines(logDirectory() + "/Demo20151020.log").size(), 2u);
}

TEST_F(LoggingClientTest, WithoutABundleNameBothLogsUseTheSameFallbackName) {
    // Sets the main bundle for one scope and clears it again on leaving, also when an ASSERT ends
    // the test early. Otherwise later tests would see a bundle whose folder is gone.
    struct MainBundle {
        explicit MainBundle(const std::string& path) {
            platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(path));
        }
        ~MainBundle() { platform::Bundle::setMainBundle(nullptr); }
    };
    // A bundle folder without an Info.plist.
    const std::string bundle = container.root() + "/Plain.app";
    fs::create_directories(bundle);
    {
        MainBundle plain(bundle);
        EXPECT_EQ(LoggingClient::defaultLocation().bundleName, "Quendle");
        EXPECT_EQ(LogManager::defaultOptions().fileBaseName, "Quendle");
        auto client = LoggingClient::create(LoggingClient::defaultLocation());
        client->print("no name", "f", 1);
        drain(*client);
        const std::string documents = container.container().documentsPath();
        EXPECT_EQ(client->filePath(), documents + "/Quendle/Quendle20151020.log");
        EXPECT_EQ(lines(client->filePath()).size(), 1u);
        // With an empty name in place of the fallback, the folder part and the file's prefix would
        // both vanish and the log would land here, directly in the documents folder.
        EXPECT_FALSE(fs::exists(documents + "/20151020.log"));
    }
    std::ofstream(bundle + "/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>CFBundleName</key><string>Demo</string></dict></plist>";
    // The bundle is made anew after the Info.plist has been written, so its name now comes from
    // CFBundleName and the fallback is not used.
    MainBundle named(bundle);
    EXPECT_EQ(LoggingClient::defaultLocation().bundleName, "Demo");
    EXPECT_EQ(LogManager::defaultOptions().fileBaseName, "Demo");
}

// Starts half a second before midnight: 1445356799.5 is 15:59:59.5 UTC, and eight hours more give
// 23:59:59.5.
class MidnightTest : public LoggingClientTest {
protected:
    MidnightTest() : LoggingClientTest(1445356799.5) {}  // 23:59:59.5 in Shanghai
};

TEST_F(MidnightTest, ARunThatPassesMidnightKeepsItsFile) {
    auto client = makeClient();
    client->print("before", "f", 1);
    drain(*client);
    // Moves the clock to 00:00:00.5 on the 21st. The line's own date follows, with midnight shown
    // as 12 by the 12-hour format, but the file keeps the name it got when it was opened on the
    // 20th.
    env.advance(1.0);
    client->print("after", "f", 2);
    drain(*client);
    EXPECT_EQ(client->fileName(), "Demo20151020");
    EXPECT_EQ(lines(client->filePath()),
              (std::vector<std::string>{"2015-10-20 11:59:59.500 f [LINE 1] before",
                                        "2015-10-21 12:00:00.500 f [LINE 2] after"}));
    EXPECT_FALSE(fs::exists(logDirectory() + "/Demo20151021.log"));
}

TEST_F(LoggingClientTest, LinesFromEightThreadsArriveWholeAndInCallOrder) {
    auto client = makeClient();
    // Leaves only the file bit set, so the 2000 lines of this test stay off the console.
    client->setType(LoggingClient::kFile);
    constexpr int kThreads = 8, kLines = 250;
    std::mutex ticketMutex;
    int ticket = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // The ticket and the hand-over happen together, so ticket order is call order.
                std::lock_guard lock(ticketMutex);
                client->print("ticket " + std::to_string(ticket++) + " thread " + std::to_string(t) + " line " +
                                  std::to_string(i) + " " + std::string(40, 'x'),
                              "-[Worker run]", t);
            }
        });
    }
    // All threads must have handed over their lines before the drain, which covers only what has
    // been queued by then.
    for (auto& th : threads) th.join();
    drain(*client);
    const auto written = lines(client->filePath());
    ASSERT_EQ(written.size(), static_cast<size_t>(kThreads * kLines));
    // The time is part of the pattern because the virtual clock stands still during the test.
    // Thread numbers run from 0 to 7, so one digit is enough, and matching the whole line rules
    // out mixed or cut lines.
    const std::regex shape(R"(2015-10-20 03:04:05\.123 -\[Worker run\] \[LINE (\d)\] ticket (\d+) thread (\d) line (\d+) x{40})");
    std::map<int, int> nextLine;
    for (size_t i = 0; i < written.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(written[i], m, shape)) << written[i];
        // Tickets were handed out in call order, so the ticket in the file must equal the line's
        // position.
        EXPECT_EQ(std::stoi(m[2]), static_cast<int>(i));
        // The worker passes its thread number as the line number too. Equal values show that the
        // number and the text come from the same call.
        EXPECT_EQ(m[1], m[3]);
        // Counts per thread: a new map entry starts at 0, so a thread's first line must carry 0,
        // its second 1, and so on up to 249.
        EXPECT_EQ(std::stoi(m[4]), nextLine[std::stoi(m[3])]++);
    }
    std::lock_guard lock(consoleMutex);
    EXPECT_TRUE(console.empty());  // the console bit is off
}

TEST_F(LoggingClientTest, TypeZeroClosesTheFileAndANewTypeReopensIt) {
    auto client = makeClient();
    client->print("one", "f", 1);
    drain(*client);
    ASSERT_TRUE(client->isFileOpen());
    client->setType(0);
    // Checked without a drain: setting the type to 0 must have closed the file by the time the
    // call returns. Setting kFile below likewise opens it at once, without waiting for a line.
    EXPECT_FALSE(client->isFileOpen());
    client->print("dropped", "f", 2);
    drain(*client);
    client->setType(LoggingClient::kFile);
    EXPECT_TRUE(client->isFileOpen());
    client->print("two", "f", 3);
    drain(*client);
    EXPECT_EQ(lines(client->filePath()),
              (std::vector<std::string>{"2015-10-20 03:04:05.123 f [LINE 1] one", "2015-10-20 03:04:05.123 f [LINE 3] two"}));
    std::lock_guard lock(consoleMutex);
    // The first line was printed under the initial type, which includes the console. "two" is
    // missing because kFile alone leaves the console out.
    EXPECT_EQ(console, (std::vector<std::string>{"f [LINE 1] one"}));
}

TEST_F(LoggingClientTest, CleanUpDeletesFilesFromOneDayOnButNeverTheOpenOne) {
    auto client = makeClient();
    client->print("open", "f", 1);
    drain(*client);
    const std::string dir = logDirectory();
    // Ages are measured on the virtual clock, while the file system stamps real time. That is why
    // the test supplies the creation dates itself through setCreationDateSource.
    const double now = platform::Clock::now().secondsSince1970;
    // Deletion starts at an age of exactly 86400 seconds, so the first two entries lie on either
    // side of the boundary.
    std::map<std::string, double> created = {
        {dir + "/Demo20151019.log", now - 86400},  // exactly one day: deleted
        {dir + "/young.log", now - 86399},         // one second younger: kept
        {dir + "/notes.txt", now - 90000},         // any file, not only logs
        {dir + "/sub/deep.log", now - 86400.5},    // subdirectories too
        {dir + "/.hidden", now - 200000},          // hidden: skipped
        {dir + "/unknown.log", 0},                 // no date: kept
        {client->filePath(), now - 100000},        // open for writing: kept
    };
    for (const auto& [path, _] : created) {
        fs::create_directories(fs::path(path).parent_path());
        // Opening the client's own file here would truncate the line already in it, so that one is
        // left alone.
        if (path != client->filePath()) std::ofstream(path) << "x";
    }
    // The entry was needed only to get the file made. Without it, the source below returns no date
    // for this path.
    created.erase(dir + "/unknown.log");
    client->setCreationDateSource([&](const std::string& path) -> std::optional<platform::Date> {
        // The subfolder counts as brand new, so it stays, while the old file inside it is still
        // judged by its own date.
        if (path == dir + "/sub") return platform::Date{now};
        auto it = created.find(path);
        if (it == created.end()) return std::nullopt;
        return platform::Date{it->second};
    });

    // Entering the background starts the clean-up; a second task on the same serial queue tells
    // when it is done.
    platform::NotificationCenter::defaultCenter().post(LoggingClient::kDidEnterBackgroundNotification);
    std::atomic<bool> done{false};
    client->cleanDiskWithCompletion([&] { done = true; });
    ASSERT_TRUE(env.runUntil([&] { return done.load(); }));

    EXPECT_FALSE(fs::exists(dir + "/Demo20151019.log"));
    EXPECT_TRUE(fs::exists(dir + "/young.log"));
    EXPECT_FALSE(fs::exists(dir + "/notes.txt"));
    EXPECT_FALSE(fs::exists(dir + "/sub/deep.log"));
    EXPECT_TRUE(fs::exists(dir + "/sub"));
    EXPECT_TRUE(fs::exists(dir + "/.hidden"));
    EXPECT_TRUE(fs::exists(dir + "/unknown.log"));
    EXPECT_TRUE(fs::exists(client->filePath()));

    // One more second makes the young file a day old.
    env.advance(1.0);
    done = false;
    client->cleanDiskWithCompletion([&] { done = true; });
    ASSERT_TRUE(env.runUntil([&] { return done.load(); }));
    EXPECT_FALSE(fs::exists(dir + "/young.log"));
    client->print("still writing", "f", 2);
    drain(*client);
    // Both lines are found under the file's path, so the open log came through two clean-ups and
    // is still the file being written.
    EXPECT_EQ(lines(client->filePath()).size(), 2u);
}

TEST_F(LoggingClientTest, CreationDatesComeFromTheFileSystem) {
    const std::string path = container.container().documentsPath() + "/probe";
    std::ofstream(path) << "x";
    const auto created = LoggingClient::fileCreationDate(path);
    ASSERT_TRUE(created);
    // The file system keeps real time, not the test's clock.
    EXPECT_NEAR(created->secondsSince1970, static_cast<double>(std::time(nullptr)), 60);
    // A path with no file behind it gives no date at all, not a zero one.
    EXPECT_FALSE(LoggingClient::fileCreationDate(path + ".missing"));
}

}  // namespace
}  // namespace quendle
