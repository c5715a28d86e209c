// A test program built to keep its files in memory has its container and its temporary folder in
// a memory-backed file system, wherever the machine has one with room.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool inMemory(const char* path) {
    struct statfs fs {};
    return path && ::statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

TEST(OwnContainer, AProgramThatAsksKeepsItsFilesInMemory) {
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC ||
        uint64_t(shm.f_bavail) * uint64_t(shm.f_bsize) < (uint64_t(256) << 20))
        GTEST_SKIP() << "no memory-backed /dev/shm with room here";
    for (const char* variable : {"QUENDLE_CONTAINER", "TMPDIR"}) {
        SCOPED_TRACE(variable);
        const char* path = std::getenv(variable);
        ASSERT_NE(path, nullptr);
        EXPECT_TRUE(inMemory(path)) << path;
    }
}

}  // namespace
