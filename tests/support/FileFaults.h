// Read faults and damage for the tests of kept files (platform/storage/KeptFile.h).
//
// Faults, which a store must survive with its file untouched:
//   - NoFreeDescriptors: the process has no free file descriptor (EMFILE). The soft limit of open
//     files is lowered and every descriptor left is taken; both are given back at the end.
//   - InjectedReadError: every read of a kept file fails with EIO, through the read seam of the one
//     read function (platform::testing::setKeptFileReadFault).
//   - FaultySqlite (tests/support/FaultySqlite.h): the same I/O error for SQLite's reads.
// Damage, which a store must move aside once with its line: `damageFile`.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/storage/KeptFile.h"

namespace testsupport {

class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            taken_.push_back(fd);
        }
    }
    ~NoFreeDescriptors() {
        for (int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    // Whether the table is full indeed (the next open fails with EMFILE).
    static bool full() {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        return errno == EMFILE;
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

class InjectedReadError {
public:
    InjectedReadError() {
        platform::testing::setKeptFileReadFault([](const std::string&) { return EIO; });
    }
    ~InjectedReadError() { platform::testing::setKeptFileReadFault(nullptr); }
};

enum class Fault { NoDescriptor, IOError };
inline const char* faultName(Fault f) { return f == Fault::NoDescriptor ? "no free descriptor" : "I/O error"; }
inline constexpr Fault kFaults[] = {Fault::NoDescriptor, Fault::IOError};

// Runs `body` while `fault` holds.
template <class Body>
void whileFaulty(Fault fault, Body&& body) {
    if (fault == Fault::NoDescriptor) {
        NoFreeDescriptors none;
        body();
    } else {
        InjectedReadError eio;
        body();
    }
}

enum class Damage { Zeroed, Truncated, Random, Folder, HugeLink };
inline constexpr Damage kDamages[] = {Damage::Zeroed, Damage::Truncated, Damage::Random, Damage::Folder,
                                      Damage::HugeLink};
inline const char* damageName(Damage d) {
    switch (d) {
        case Damage::Zeroed: return "zeroed";
        case Damage::Truncated: return "truncated";
        case Damage::Random: return "random";
        case Damage::Folder: return "a folder";
        case Damage::HugeLink: return "a link to a huge file";
    }
    return "";
}

// Damages the file at `path` (which holds the store's sound content unless the damage replaces
// it): its bytes zeroed, cut to half, replaced by random bytes, a folder in its place, or a link to
// a sparse 8 GiB file (made beside the container's root, in `scratch`).
inline void damageFile(const std::string& path, Damage d, const std::string& scratch) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove_all(path, ec);
    fs::create_directories(fs::path(path).parent_path(), ec);
    switch (d) {
        case Damage::Zeroed:
            std::ofstream(path, std::ios::binary) << std::string(std::max<size_t>(size, 64), '\0');
            break;
        case Damage::Truncated:
            std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
            break;
        case Damage::Random: {
            std::mt19937 gen(7);
            std::string noise(std::max<size_t>(size, 64), '\0');
            for (auto& c : noise) c = static_cast<char>(gen());
            std::ofstream(path, std::ios::binary) << noise;
            break;
        }
        case Damage::Folder:
            fs::create_directories(path + "/inside", ec);
            std::ofstream(path + "/inside/note") << "a folder where a file belongs\n";
            break;
        case Damage::HugeLink: {
            fs::create_directories(scratch, ec);
            const std::string huge = scratch + "/huge-" + fs::path(path).filename().string();
            std::ofstream(huge, std::ios::binary).close();
            fs::resize_file(huge, uint64_t{8} << 30, ec);
            fs::create_symlink(huge, path, ec);
            break;
        }
    }
}

// The damaged copies beside `path` ("<path>.damaged", "<path>.damaged.2", ...).
inline std::vector<std::string> damagedCopies(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path dir = fs::path(path).parent_path();
    const std::string name = fs::path(path).filename().string();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string other = it->path().filename().string();
        if (other.rfind(name + ".damaged", 0) == 0 && platform::isDamagedCopyName(other) &&
            other.find('-', name.size()) == std::string::npos)
            out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace testsupport
