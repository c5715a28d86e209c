// Temporary files move to a folder only if it is held in memory and writable; otherwise TMPDIR is
// left as it was.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/TemporaryFilesInMemory.h"

namespace {

std::optional<std::string> tmpdir() {
    const char* value = std::getenv("TMPDIR");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TemporaryFilesInMemoryTest, OnlyAWritableMemoryFolderIsTaken) {
    const std::optional<std::string> before = tmpdir();
    for (const char* refused : {"/proc", "/no/such/folder", "."}) {
        SCOPED_TRACE(refused);
        struct statfs fs {};
        if (::statfs(refused, &fs) == 0 && fs.f_type == TMPFS_MAGIC) continue;  // a build folder in memory
        EXPECT_FALSE(testsupport::keepTemporaryFilesInMemory(refused));
        EXPECT_EQ(tmpdir(), before);
    }
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no /dev/shm in memory here";
    EXPECT_TRUE(testsupport::keepTemporaryFilesInMemory());
    EXPECT_EQ(tmpdir(), "/dev/shm");
    if (before)
        ::setenv("TMPDIR", before->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
