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
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class OwnContainer {
public:
    OwnContainer() {
        if (std::getenv("QUENDLE_CONTAINER")) return;
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "quendle-test-XXXXXX").string();
        if (error || !::mkdtemp(pattern.data())) return;  // then the default folders, as before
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
