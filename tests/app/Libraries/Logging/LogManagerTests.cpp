// The logging framework: the line formatter, per-file levels, synchronous errors and the daily
// rolling files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Libraries/Logging/LogSinks.h"
#include "app/Libraries/Logging/QuendleLogFormatter.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/locale/Locale.h"
#include "platform/locale/TimeZone.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"

// Sets the level for the log statements of this file. The first LogManagerTest depends on it: at
// info, its QLogDebug statement must leave no line in the log.
QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {
namespace {

namespace fs = std::filesystem;

// Returns the file's lines without their newlines. A file that is missing or cannot be opened
// gives an empty vector, so the tests check the size before they index into the result.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The zone and the locale are process-wide, so the constructor sets them and the destructor puts
// them back, even when an ASSERT leaves the test early. The expected texts hold local time:
// 1445324645 is 07:04:05 UTC, which the zone's eight hours turn into 15:04:05.
struct Fixed {
    Fixed() {
        platform::TimeZone::setDefault(*platform::TimeZone::named("Asia/Shanghai"));
        platform::Locale::setCurrent(platform::Locale("en_US"));
    }
    ~Fixed() {
        platform::TimeZone::resetDefault();
        platform::Locale::resetToEnvironment();
    }
};

TEST(QuendleLogFormatter, ExactLineForAFixedTime) {
    Fixed fixed;
    QuendleLogFormatter formatter;
    QuendleLogFormatter::Message m;
    m.flag = LogFlagWarning;
    // The expected line shows this path as LinkBaseMessage, without its folders and its extension.
    m.file = QuendleLogFormatter::fileNameFromPath("app/Models/Connection/LinkBaseMessage.cpp");
    m.function = "+[LinkBaseMessage(Response) isValidResponseWithData:command:]";
    m.line = 93;
    m.timestamp = platform::Date{1445324645.123};  // 15:04:05.123 in Shanghai
    m.message = "--- VarereVA Response data small than the hearder";
    // The whole line is compared, down to the spelling "Waring", the colon before the milliseconds
    // and the closing newline. A change to any of these breaks the test.
    EXPECT_EQ(formatter.formatLogMessage(m),
              "Waring | LinkBaseMessage +[LinkBaseMessage(Response) isValidResponseWithData:command:] line 93 "
              "2015/10/20 15:04:05:123 | --- VarereVA Response data small than the hearder\n");
}

TEST(QuendleLogFormatter, LevelNames) {
    // Only the single flags 1, 2, 4 and 8 have names of their own. Everything else tried here
    // falls back to Verbose: 16, no flag at all, and 3, which is error and warning combined.
    const std::pair<unsigned, const char*> table[] = {
        {1, "Error"}, {2, "Waring"}, {4, "Info"}, {8, "Debug"}, {16, "Verbose"}, {0, "Verbose"}, {3, "Verbose"},
    };
    for (const auto& [flag, name] : table) {
        EXPECT_STREQ(QuendleLogFormatter::levelName(flag), name) << flag;
        QuendleLogFormatter::Message m;
        m.flag = flag;
        // rfind with position 0 can match only at the start, so this is a "starts with" check. The
        // rest of the line is not compared, which is why the test needs no fixed zone or locale.
        EXPECT_EQ(QuendleLogFormatter().formatLogMessage(m).rfind(std::string(name) + " | ", 0), 0u);
    }
}

// The count follows the adapters' lifetimes: constructing one on the shared formatter adds one,
// destroying it takes one away. The date text must stay the same whether one or two adapters are
// attached.
TEST(QuendleLogFormatter, CountsItsLoggers) {
    Fixed fixed;
    auto formatter = std::make_shared<QuendleLogFormatter>();
    EXPECT_EQ(formatter->atomicLoggerCount(), 0);
    auto first = std::make_unique<logging::FormatterAdapter>(formatter);
    EXPECT_EQ(formatter->atomicLoggerCount(), 1);
    {
        // Two loggers: per-thread date formatters, with the same text.
        logging::FormatterAdapter second(formatter);
        EXPECT_EQ(formatter->atomicLoggerCount(), 2);
        EXPECT_EQ(formatter->stringFromDate(platform::Date{1445324645.123}), "2015/10/20 15:04:05:123");
    }
    EXPECT_EQ(formatter->atomicLoggerCount(), 1);
    EXPECT_EQ(formatter->stringFromDate(platform::Date{1445324645.123}), "2015/10/20 15:04:05:123");
    first.reset();
    EXPECT_EQ(formatter->atomicLoggerCount(), 0);
}

// Runs each test on a clock that starts at 15:04:05.123 on 2015-10-20 in Shanghai and moves on by
// env.advance, with a temporary container for the files. Members are destroyed in reverse order,
// so the container goes first and the zone and locale are reset last.
class LogManagerTest : public ::testing::Test {
protected:
    LogManagerTest() : env(options()) {}
    // Static because it runs in the initialiser of env, before the container exists.
    static platform::testing::TestEnvironment::Options options() {
        platform::testing::TestEnvironment::Options o;
        o.clock.wallSeconds = 1445324645.123;
        return o;
    }
    // Each call returns a fresh copy, so a test can change its own options. Console output is off,
    // so log lines do not mix with the manager's own reports in the tests that capture the
    // console.
    LogManager::Options managerOptions() const {
        LogManager::Options o;
        o.logsDirectory = container.container().cachesPath() + "/Logs";
        o.fileBaseName = "Demo";
        o.console = false;
        return o;
    }

    Fixed fixed;
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
};

TEST_F(LogManagerTest, StatementsReachTheFileThroughTheFormatter) {
    EXPECT_FALSE(logging::hasLoggers());
    // No logger exists yet, so this line goes nowhere. It is not kept for later either: the file
    // compared below starts with the line logged after the manager was made.
    QLogInfo("dropped before installation");
    LogManager manager(managerOptions());
    EXPECT_TRUE(logging::hasLoggers());

    // The constant below is computed as __LINE__ - 1, so it must stay directly under this
    // statement. Anything put between the two, even a comment, makes the expected line number
    // wrong. The same holds for the QLogWarnIn statement and its constant.
    QLogInfo("hello %@ %d", "world", 42);
    const int infoLine = __LINE__ - 1;
    QLogDebug("left out: this file's level stops at info");
    QLogWarnIn("-[LinkManager heartbeat]", "late by %.1f s", 1.5);
    const int warnLine = __LINE__ - 1;
    // Statements below error level are queued for a background writer, so the file may be read
    // only after this.
    manager.flush();

    const auto path = manager.fileLoggerInstance()->currentLogFilePath();
    EXPECT_EQ(path, managerOptions().logsDirectory + "/Demo_2015-10-20.log");
    EXPECT_EQ(lines(path), (std::vector<std::string>{
                               "Info | LogManagerTests TestBody line " + std::to_string(infoLine) +
                                   " 2015/10/20 15:04:05:123 | hello world 42",
                               "Waring | LogManagerTests -[LinkManager heartbeat] line " + std::to_string(warnLine) +
                                   " 2015/10/20 15:04:05:123 | late by 1.5 s",
                           }));
}

TEST_F(LogManagerTest, NamesFreedRightAfterTheCallStillReachTheBackgroundWriter) {
    LogManager manager(managerOptions());
    for (unsigned flag : {unsigned(LogFlagWarning), unsigned(LogFlagError)}) {
        // Texts made at run time (the codecs' route passes such names) that the caller overwrites
        // and frees as soon as the call returns.
        auto function = std::make_unique<std::string>("-[Generated nameThatIsLongerThanAnyInlineBuffer:]");
        auto file = std::make_unique<std::string>("some/dir/Generated.cpp");
        // The first argument is true for the warning, which is queued, and false for the error,
        // which is written during the call. The warning is the case at risk: its names must have
        // been copied, or the overwriting below would show up as a run of x in the file.
        logging::dispatch(flag != LogFlagError, flag, *file, *function, 7, "flag " + std::to_string(flag));
        std::fill(function->begin(), function->end(), 'x');
        std::fill(file->begin(), file->end(), 'x');
        function.reset();
        file.reset();
    }
    manager.flush();
    auto written = lines(manager.fileLoggerInstance()->currentLogFilePath());
    std::sort(written.begin(), written.end());  // the error may overtake the queued warning
    EXPECT_EQ(written, (std::vector<std::string>{
                  "Error | Generated -[Generated nameThatIsLongerThanAnyInlineBuffer:] line 7 "
                  "2015/10/20 15:04:05:123 | flag 1",
                  "Waring | Generated -[Generated nameThatIsLongerThanAnyInlineBuffer:] line 7 "
                  "2015/10/20 15:04:05:123 | flag 2",
              }));
}

TEST_F(LogManagerTest, ErrorsAreWrittenBeforeTheStatementReturns) {
    LogManager manager(managerOptions());
    QLogError("failed with %@", "reason");
    // There is no flush before this read on purpose. The error line must already be in the file.
    const auto written = lines(manager.fileLoggerInstance()->currentLogFilePath());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind("Error | LogManagerTests TestBody line ", 0), 0u);
    EXPECT_NE(written[0].find("| failed with reason"), std::string::npos);
}

// The limit of seven counts only files named like the manager's own: unrelated.txt lies in the
// same folder but is neither counted nor deleted.
TEST_F(LogManagerTest, DailyFilesKeepTheNewestSeven) {
    const std::string dir = managerOptions().logsDirectory;
    fs::create_directories(dir);
    // Files left by earlier runs, with a gap: the oldest go at start-up already.
    for (const char* day : {"2015-09-01", "2015-09-02", "2015-10-10", "2015-10-15", "2015-10-16", "2015-10-17",
                            "2015-10-18", "2015-10-19"})
        std::ofstream(dir + "/Demo_" + day + ".log") << "old\n";
    std::ofstream(dir + "/unrelated.txt") << "kept\n";

    LogManager manager(managerOptions());
    const auto& fileLogger = *manager.fileLoggerInstance();
    EXPECT_EQ(fileLogger.maximumNumberOfLogFiles(), 7u);
    EXPECT_EQ(fileLogger.rollingFrequency(), 86400);
    // Eight dated files were left behind and nothing has been logged yet, so start-up itself
    // removes one, the file of 2015-09-01.
    EXPECT_EQ(fileLogger.sortedLogFilePaths().size(), 7u);
    EXPECT_FALSE(fs::exists(dir + "/Demo_2015-09-01.log"));
    QLogError("day one");
    // The first line adds the file of 2015-10-20 as an eighth, so the next oldest, 2015-09-02,
    // goes. Age in days plays no part: 2015-10-10 stays because it is among the newest seven.
    EXPECT_EQ(fileLogger.sortedLogFilePaths().size(), 7u);
    EXPECT_EQ(fileLogger.sortedLogFilePaths().front(), dir + "/Demo_2015-10-20.log");
    EXPECT_FALSE(fs::exists(dir + "/Demo_2015-09-02.log"));
    EXPECT_TRUE(fs::exists(dir + "/Demo_2015-10-10.log"));

    // A new file each day; never more than seven.
    for (int day = 1; day <= 9; ++day) {
        env.advance(86400);
        QLogInfo("day %d", day + 1);
        // Flushing in each round gets the queued line written before the clock moves on to the
        // next day.
        manager.flush();
        EXPECT_LE(fileLogger.sortedLogFilePaths().size(), 7u);
    }
    // Nine days after 2015-10-20 is 2015-10-29, and the newest seven files reach back to
    // 2015-10-23. The list runs from newest to oldest, and since year, month and day are
    // zero-padded, descending name order is also descending date order.
    const auto files = fileLogger.sortedLogFilePaths();
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(files.front(), dir + "/Demo_2015-10-29.log");
    EXPECT_EQ(files.back(), dir + "/Demo_2015-10-23.log");
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), std::greater<>()));
    EXPECT_EQ(lines(files.front()).size(), 1u);
    EXPECT_TRUE(fs::exists(dir + "/unrelated.txt"));
}

TEST_F(LogManagerTest, AFullFileContinuesInTheDaysNextFileAndTheKeptFilesBoundTheDisk) {
    // The default limit is 2 << 20, or 2097152 bytes. This manager is a temporary and is gone at
    // the end of the statement, before the one with the small limits is made.
    EXPECT_EQ(LogManager(managerOptions()).fileLoggerInstance()->maximumFileSize(), size_t{2} << 20);
    LogManager::Options options = managerOptions();
    options.maximumFileSize = 400;
    options.maximumNumberOfLogFiles = 3;
    const std::string dir = options.logsDirectory;
    {
        LogManager manager(options);
        // Each line takes about 116 bytes, so three fit into 400 bytes and a fourth would make
        // 464. Thirty lines therefore need at least ten parts, of which the newest three are kept.
        for (int i = 0; i < 30; ++i) QLogInfo("line %02d %@", i, std::string(40, 'x'));
        manager.flush();
        const auto files = manager.fileLoggerInstance()->sortedLogFilePaths();
        ASSERT_EQ(files.size(), 3u) << "the oldest parts went";
        EXPECT_EQ(files.front(), manager.fileLoggerInstance()->currentLogFilePath()) << "newest first";
        size_t total = 0;
        for (const auto& f : files) {
            EXPECT_LE(fs::file_size(f), 400u) << f;
            total += fs::file_size(f);
        }
        EXPECT_LE(total, 3u * 400u);
        // Each part holds whole lines; the newest holds the last line logged.
        const auto last = lines(files.front());
        ASSERT_FALSE(last.empty());
        EXPECT_NE(last.back().find("| line 29 "), std::string::npos);
        // A continued part has an underscore and a suffix after the date, unlike the plain
        // Demo_2015-10-20.log that a day starts with.
        EXPECT_EQ(fs::path(files[1]).filename().string().rfind("Demo_2015-10-20_", 0), 0u);
    }
    // A later run the same day continues the newest part, and a single line larger than the limit
    // gets a file of its own rather than being lost.
    LogManager again(options);
    const auto before = again.fileLoggerInstance()->sortedLogFilePaths();
    QLogInfo("%@", std::string(1000, 'y'));
    again.flush();
    const auto after = again.fileLoggerInstance()->sortedLogFilePaths();
    ASSERT_EQ(after.size(), 3u);
    // Exactly one file was added in front: the part that was newest before is now second, and the
    // oldest was dropped to stay at three. The new file exceeds 1000 bytes because the line's
    // prefix comes on top of the 1000 characters.
    EXPECT_EQ(after[1], before[0]);
    EXPECT_GT(fs::file_size(after[0]), 1000u);
}

TEST_F(LogManagerTest, AFolderWhereTheDaysFileBelongsIsMovedAside) {
    const std::string path = managerOptions().logsDirectory + "/Demo_2015-10-20.log";
    // The folder gets a subfolder so that the check for .damaged/inside can tell moving it aside
    // from deleting it and making an empty one.
    fs::create_directories(path + "/inside");
    LogManager manager(managerOptions());
    std::vector<std::string> console;
    platform::Console::setSink([&](const std::string& line) { console.push_back(line); });
    QLogError("written after all");
    // The sink refers to the local vector and must be removed before that goes out of scope. No
    // flush is needed first, since an error is handled before its statement returns.
    platform::Console::setSink(nullptr);
    ASSERT_EQ(lines(path).size(), 1u);
    EXPECT_NE(lines(path)[0].find("| written after all"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(path + ".damaged/inside"));
    ASSERT_EQ(console.size(), 1u);
    EXPECT_NE(console[0].find(path + " is not a file; moved aside"), std::string::npos) << console[0];
}

TEST_F(LogManagerTest, AnUnwritableLogDirectoryLosesTheFileLinesOnly) {
    // The logs folder cannot be made: a plain file stands where it would go.
    const std::string blocker = container.container().cachesPath() + "/Logs";
    fs::create_directories(container.container().cachesPath());
    std::ofstream(blocker) << "not a folder\n";
    LogManager::Options options = managerOptions();
    options.logsDirectory = blocker + "/Inner";
    LogManager manager(options);
    std::vector<std::string> console;
    platform::Console::setSink([&](const std::string& line) { console.push_back(line); });

    QLogError("first");
    QLogError("second");
    QLogInfo("third");
    // The info line is queued, so it has to be dealt with while the sink is still in place.
    // Otherwise a second report caused by it would go unnoticed.
    manager.flush();
    platform::Console::setSink(nullptr);
    EXPECT_TRUE(manager.fileLoggerInstance()->sortedLogFilePaths().empty());
    // Said once on the console, however many lines miss the file.
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].rfind("LogManager: ", 0), 0u) << console[0];
    EXPECT_NE(console[0].find(options.logsDirectory), std::string::npos) << console[0];

    // The next day tries again, and a folder that can be made by then is used.
    fs::remove(blocker);
    // Removing the blocker comes first, then the change of day that brings the new attempt. The
    // manager is the same one that failed before, so no restart is needed.
    env.advance(86400);
    QLogError("next day");
    const auto path = manager.fileLoggerInstance()->currentLogFilePath();
    EXPECT_EQ(path, options.logsDirectory + "/Demo_2015-10-21.log");
    ASSERT_EQ(lines(path).size(), 1u);
    EXPECT_NE(lines(path)[0].find("| next day"), std::string::npos);
}

}  // namespace
}  // namespace quendle
