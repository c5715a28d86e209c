/*
 * Checks the app container's folders and the file helpers against the real file system. Tests that
 * touch files work under a TemporaryAppContainer, which becomes the current container while it
 * lives and removes its folder at the end, so they leave nothing behind for each other. Atomic
 * replacement gets the closest look: once in sequence, once against a concurrent reader and once
 * with the writing process killed midway. The remaining tests cover error codes, read limits and
 * the text rules for paths, which need no files.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"

using namespace platform;

namespace {

// A failed read gives a marker text instead of an empty string, so it cannot pass for an empty
// file. In the replacement tests the marker equals neither expected content and so counts as a
// failure.
std::string contentOf(const std::string& path) {
    auto data = readFile(path);
    return data ? std::string(data->begin(), data->end()) : std::string("<unreadable>");
}

}  // namespace

// Containers nest: the inner one takes over as current, and the outer one is current again once
// the inner is destroyed. The root's path is kept outside the block so that its removal can be
// checked after the container has gone.
TEST(AppContainer, TemporaryContainerIsCurrentAndRemovedAfterwards) {
    std::string root;
    {
        TemporaryAppContainer temp;
        root = temp.root();
        const AppContainer current = AppContainer::current();
        EXPECT_EQ(current.root(), root);
        EXPECT_EQ(current.documentsPath(), root + "/Documents");
        EXPECT_EQ(current.cachesPath(), root + "/Library/Caches");
        EXPECT_EQ(current.preferencesPath(), root + "/Library/Preferences");
        EXPECT_EQ(current.tmpPath(), root + "/tmp");
        for (const auto& dir : {current.documentsPath(), current.cachesPath(), current.tmpPath(), current.systemPath()}) {
            bool isDir = false;
            // The `&&` makes sure `isDir` is looked at only after the call has filled it in; it
            // starts false for each folder, so no earlier result carries over.
            EXPECT_TRUE(fileExistsAtPath(dir, &isDir) && isDir) << dir;
        }
        {
            TemporaryAppContainer nested;
            EXPECT_NE(AppContainer::current().root(), root);
        }
        EXPECT_EQ(AppContainer::current().root(), root);
    }
    EXPECT_FALSE(fileExistsAtPath(root));
}

TEST(AppContainer, DefaultRootComesFromTheEnvironment) {
    const char* saved = std::getenv("QUENDLE_CONTAINER");
    // Copied because the pointer from `getenv` may no longer be valid once the variable is changed
    // below.
    const std::string keep = saved ? saved : "";
    ::setenv("QUENDLE_CONTAINER", "/var/tmp/quendle-test-root", 1);
    EXPECT_EQ(AppContainer::defaultRoot(), "/var/tmp/quendle-test-root");
    ::unsetenv("QUENDLE_CONTAINER");
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The expected path is built from HOME, so it is checked only where HOME is set and
    // XDG_DATA_HOME is not.
    if (home && !xdg) {
        EXPECT_EQ(AppContainer::defaultRoot(), std::string(home) + "/.local/share/quendle");
    }
    // If the variable was not set at the start, the `unsetenv` above has already restored that
    // state.
    if (saved) ::setenv("QUENDLE_CONTAINER", keep.c_str(), 1);
}

TEST(FileManager, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
    TemporaryAppContainer temp;
    const std::string dir = temp.container().documentsPath();
    const std::string path = dir + "/state.bin";
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("old")));
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("new content")));
    EXPECT_EQ(contentOf(path), "new content");
    // The listing holds just the target, so no helper file of either write is left beside it.
    EXPECT_EQ(contentsOfDirectoryAtPath(dir), (std::vector<std::string>{"state.bin"}));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The mode belongs to the write, not to the file already there: replacing a 0644 file with
    // mode 0600 must leave 0600.
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("secret"), nullptr, 0600));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A write that cannot happen leaves the old file untouched and says why.
    Error error;
    // The parent folder is not created on the way; its absence is an error.
    EXPECT_FALSE(writeFileAtomically(dir + "/missing-folder/x", std::string_view("y"), &error));
    EXPECT_EQ(error.code(), 4);
    ASSERT_TRUE(createDirectoryAtPath(dir + "/taken", false));
    // A folder at the target is not replaced by a file. The listing at the end of the test shows
    // that neither failed write left anything behind.
    EXPECT_FALSE(writeFileAtomically(dir + "/taken", std::string_view("y"), &error));
    EXPECT_EQ(error.domain(), Error::kCocoaErrorDomain);
    EXPECT_EQ(contentOf(path), "secret");
    EXPECT_EQ(contentsOfDirectoryAtPath(dir), (std::vector<std::string>{"state.bin", "taken"}));
}

TEST(FileManager, ReadersSeeTheOldOrTheNewContentNeverAMix) {
    TemporaryAppContainer temp;
    const std::string path = temp.container().documentsPath() + "/big.bin";
    // Each content is one letter repeated, so a read that joins parts of two writes, or stops
    // short, equals neither string.
    const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
    // Written before the reader starts, so that the reader never meets a missing file, which would
    // count as mixed.
    ASSERT_TRUE(writeFileAtomically(path, std::string_view(a)));
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string s = contentOf(path);
            if (s != a && s != b) ++mixed;
            ++reads;
        }
    });
    // Thirty writes at least, and on until the reader has read a few times meanwhile: a reader
    // thread the machine starts late would otherwise find every write over before its first read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The first pass writes `b` over the initial `a`, and the contents alternate from there, so
    // every write changes the file. After thirty writes the loop ends at the third read or at the
    // deadline, whichever comes first.
    for (int i = 0; i < 30 || (reads < 3 && std::chrono::steady_clock::now() < deadline); ++i)
        ASSERT_TRUE(writeFileAtomically(path, std::string_view(i % 2 ? a : b)));
    // Must come before the join, since the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
    // Without a single read, the zero count of mixed contents would prove nothing.
    EXPECT_GT(reads, 0);
}

TEST(FileManager, AKilledWriterLeavesTheOldOrTheNewFile) {
    TemporaryAppContainer temp;
    const std::string path = temp.container().documentsPath() + "/state.bin";
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    ASSERT_TRUE(writeFileAtomically(path, std::string_view(a)));
    // The waits before the kill are 2, 5, 8, 11 and 14 milliseconds. What one round leaves is the
    // starting file of the next, and is again one of the two contents.
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the child never runs on into the checks or the container's
            // destructor, which would remove the folder the parent still uses. Only the kill
            // signal ends it.
            for (int i = 0;; ++i) writeFileAtomically(path, std::string_view(i % 2 ? a : b));
        }
        ::usleep(2000 + 3000 * round);  // let it die at a different moment each round
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Read only after the child has been waited for, so no writer is left that could change
        // the file.
        const std::string s = contentOf(path);
        EXPECT_TRUE(s == a || s == b) << "round " << round << ": " << s.size() << " bytes";
    }
}

TEST(FileManager, DirectoriesAndRemoval) {
    TemporaryAppContainer temp;
    const std::string base = temp.container().documentsPath();
    Error error;
    // With the flag false, a missing parent folder makes the call fail; with true, the parents `a`
    // and `a/b` are made as well.
    EXPECT_FALSE(createDirectoryAtPath(base + "/a/b/c", false, &error));
    EXPECT_TRUE(createDirectoryAtPath(base + "/a/b/c", true));
    EXPECT_TRUE(createDirectoryAtPath(base + "/a/b/c", true));  // existing is fine
    ASSERT_TRUE(writeFileAtomically(base + "/a/b/c/f", std::string_view("x")));
    // Removal takes the whole tree, including the file three folders down.
    EXPECT_TRUE(removeItemAtPath(base + "/a"));
    EXPECT_FALSE(fileExistsAtPath(base + "/a"));
    // Removing what is already gone is an error, not a silent success.
    EXPECT_FALSE(removeItemAtPath(base + "/a", &error));
    EXPECT_EQ(error.code(), 4);
    EXPECT_FALSE(readFile(base + "/nothing", &error));
    EXPECT_EQ(error.code(), 260);
    // The system's own errno travels inside the error, beneath the code checked above.
    EXPECT_EQ(error.userInfo().at(Error::kUnderlyingErrorKey)["code"], Value(ENOENT));
    ASSERT_TRUE(writeFileAtomically(base + "/big", std::string_view("0123456789")));
    // A file over the limit is refused, not cut short: ten bytes fail against a limit of 5, while
    // a limit of exactly 10 lets them through.
    EXPECT_FALSE(readFile(base + "/big", &error, 5));
    EXPECT_EQ(readFile(base + "/big", &error, 10), Data({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    // Files whose size is not known up front (0 here) are read to their end, within the limit.
    const auto status = readFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(std::string(status->begin(), status->end()).find("VmRSS"), std::string::npos);
    // The limit holds here too, though the size reported up front would have passed it; it has to
    // be applied to the bytes as they are read.
    EXPECT_FALSE(readFile("/proc/self/status", &error, 16));
    // Unflushed replacement is still a whole-file replacement.
    ASSERT_TRUE(writeFileAtomically(base + "/big", std::span<const uint8_t>(Data(100000, 7)), nullptr, 0600,
                                    Durability::Cached));
    EXPECT_EQ(readFile(base + "/big"), Data(100000, 7));
}

TEST(FileManager, PathTextsFollowThePlatformsRules) {
    struct Case {
        std::string got, expected;
    };
    // The calls run while this table is built, and the loop below only compares. Trailing slashes
    // are dropped before a path is taken apart, so `/tmp/` with an extension becomes `/tmp.tiff`.
    // A dot counts as the start of an extension only inside the last component and not at its
    // beginning: `/tmp.d/file` and `/tmp/.hidden` have none. The root stays `/` even when its last
    // component is deleted.
    const Case cases[] = {
        {stringByAppendingPathComponent("/tmp", "scratch.tiff"), "/tmp/scratch.tiff"},
        {stringByAppendingPathComponent("/tmp/", "scratch.tiff"), "/tmp/scratch.tiff"},
        {stringByAppendingPathComponent("/", "scratch.tiff"), "/scratch.tiff"},
        {stringByAppendingPathComponent("", "scratch.tiff"), "scratch.tiff"},
        {stringByAppendingPathComponent("/tmp", "logs/"), "/tmp/logs"},
        {stringByAppendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff"},
        {stringByAppendingPathExtension("/tmp/", "tiff"), "/tmp.tiff"},
        {lastPathComponent("/tmp/scratch.tiff"), "scratch.tiff"},
        {lastPathComponent("/tmp/lock/"), "lock"},
        {lastPathComponent("/"), "/"},
        {lastPathComponent("name"), "name"},
        {pathExtension("/tmp/scratch.tiff"), "tiff"},
        {pathExtension("/tmp/.hidden"), ""},
        {pathExtension("/tmp.d/file"), ""},
        {pathExtension("archive.tar.gz"), "gz"},
        {stringByDeletingLastPathComponent("/tmp/scratch.tiff"), "/tmp"},
        {stringByDeletingLastPathComponent("/tmp/lock/"), "/tmp"},
        {stringByDeletingLastPathComponent("/tmp"), "/"},
        {stringByDeletingLastPathComponent("/"), "/"},
        {stringByDeletingLastPathComponent("scratch.tiff"), ""},
        {stringByDeletingPathExtension("/tmp/scratch.tiff"), "/tmp/scratch"},
        {stringByDeletingPathExtension("/tmp/"), "/tmp"},
        {stringByDeletingPathExtension("Default.png"), "Default"},
    };
    // A failed comparison does not stop the loop, so one run reports every case that differs.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}
