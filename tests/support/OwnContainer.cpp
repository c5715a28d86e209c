// Every test and fuzz program runs on an application container of its own and a temporary folder
// of its own, both made when the program starts and removed when it ends, unless its environment
// names a container (QUENDLE_CONTAINER).
//
// Without the container, whatever reaches it before a test installs a temporary one (a logger
// made once per process, an SDK's stored settings, a pasteboard) uses the user's own folder: the
// test writes into the user's application data, and two test programs running side by side share
// one log, one store and one set of settings. Made before any other static object, so that none
// of theirs reaches the container first.
//
// The temporary folder (TMPDIR, which the programs a test starts inherit) takes what the tests
// and the programs they run leave behind: a test that stops at a failed check, a program killed at
// its bound, a folder made once per process, are all cleared with the program.
//
// A program built with QUENDLE_TEST_FILES_IN_MEMORY (FILES_IN_MEMORY in its CMake entry) keeps
// both in the machine's memory-backed folder when it has one with room. Those are the programs
// that time their main thread while it writes files, as the SDKs do on a phone, whose storage takes
// such a write in well under a millisecond: on a disk that a loaded machine's other programs write
// to at the same time, the same write can wait a tenth of a second for the disk's journal, the
// machine's time and not the code's. Elsewhere their files stay on the disk and such waits count.
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Where the program's own folders go; empty when there is nowhere.
std::filesystem::path baseFolder() {
#if QUENDLE_TEST_FILES_IN_MEMORY
    constexpr const char* kMemory = "/dev/shm";
    constexpr uint64_t kRoom = uint64_t(256) << 20;  // two copies of each such program take tens of MB
    struct statfs fs {};
    if (::statfs(kMemory, &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(kMemory, W_OK | X_OK) == 0 &&
        uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize) >= kRoom)
        return kMemory;
#endif
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path() : folder;
}

class OwnContainer {
public:
    OwnContainer() {
        if (std::getenv("QUENDLE_CONTAINER")) return;
        const std::filesystem::path base = baseFolder();
        std::string pattern = (base / "quendle-test-XXXXXX").string();
        if (base.empty() || !::mkdtemp(pattern.data())) return;  // then the default folders, as before
        std::error_code error;
        root_ = pattern;
        owner_ = ::getpid();
        const std::filesystem::path container = root_ + "/container", temporary = root_ + "/tmp";
        if (std::filesystem::create_directory(container, error))
            ::setenv("QUENDLE_CONTAINER", container.c_str(), 1);
        if (std::filesystem::create_directory(temporary, error)) ::setenv("TMPDIR", temporary.c_str(), 1);
    }
    ~OwnContainer() {
        // A forked child that ends normally runs this too: the folder is still its parent's.
        if (root_.empty() || ::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    OwnContainer(const OwnContainer&) = delete;
    OwnContainer& operator=(const OwnContainer&) = delete;

private:
    std::string root_;
    pid_t owner_ = 0;
};

__attribute__((init_priority(101))) OwnContainer ownContainer;

}  // namespace
