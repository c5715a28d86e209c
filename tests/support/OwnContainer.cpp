// Every test program runs on an application container of its own, made when the program starts
// and removed when it ends, unless its environment names one (QUENDLE_CONTAINER).
//
// Without it, whatever reaches the container before a test installs a temporary one (a logger
// made once per process, an SDK's stored settings, a pasteboard) uses the user's own folder: the
// test writes into the user's application data, and two test programs running side by side share
// one log, one store and one set of settings. Made before any other static object, so that none
// of theirs reaches the container first.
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
        std::string pattern = (std::filesystem::temp_directory_path(error) / "quendle-test-container-XXXXXX").string();
        if (error || !::mkdtemp(pattern.data())) return;  // then the default folder, as before
        root_ = pattern;
        ::setenv("QUENDLE_CONTAINER", root_.c_str(), 1);
    }
    ~OwnContainer() {
        if (root_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    OwnContainer(const OwnContainer&) = delete;
    OwnContainer& operator=(const OwnContainer&) = delete;

private:
    std::string root_;
};

__attribute__((init_priority(101))) OwnContainer ownContainer;

}  // namespace
