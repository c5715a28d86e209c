#include "platform/storage/DamagedFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/console/Console.h"

namespace platform {

namespace fs = std::filesystem;

bool isNonFileAtPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A link that leads nowhere still stands in the file's way.
        return ::lstat(path.c_str(), &st) == 0;
    }
    return !S_ISREG(st.st_mode);
}

std::optional<std::string> moveAsideDamaged(const std::string& path, std::string* why) {
    std::error_code ec;
    const std::string aside = path + ".damaged";
    // The earlier damaged item goes (a folder with what it holds), so only the newest is kept.
    if (fs::exists(fs::symlink_status(aside, ec))) fs::remove_all(aside, ec);
    fs::rename(path, aside, ec);
    if (ec) {
        if (why) *why = ec.message();
        return std::nullopt;
    }
    return aside;
}

std::optional<std::string> setAsideDamagedFile(const std::string& path, std::string_view store,
                                               std::string_view reason, const DamagedFileLog& log) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    std::string why;
    const auto aside = moveAsideDamaged(path, &why);
    const std::string line = std::string(store) + ": " + path + " " + std::string(reason) +
                             (aside ? "; moved aside to " + *aside + ", starting afresh"
                                    : "; it could not be moved aside (" + why + ")");
    if (log)
        log(line);
    else
        Console::log(line);
    return aside;
}

}  // namespace platform
