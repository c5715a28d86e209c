#include "tools/common/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {

namespace {

std::string limitText(size_t bytes) {
    const size_t mebibyte = size_t{1} << 20;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<std::vector<uint8_t>> readInputFile(const std::string& path, size_t maxBytes,
                                                  std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<uint8_t>> {
        if (error) *error = why;
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return fail("is a directory");
    // A regular file is read in one piece of its size (and one byte more, to see it has not grown);
    // anything else (a pipe, a device) in pieces until it ends or passes the limit.
    const bool regular = S_ISREG(info.st_mode);
    if (regular && static_cast<uint64_t>(info.st_size) > maxBytes) {
        return fail("larger than " + limitText(maxBytes));
    }
    const size_t piece = regular ? static_cast<size_t>(info.st_size) + 1 : size_t{64} << 10;
    std::vector<uint8_t> bytes;
    size_t filled = 0;
    for (;;) {
        if (filled > maxBytes) return fail("larger than " + limitText(maxBytes));
        if (bytes.size() == filled) bytes.resize(filled + piece);
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    if (filled == 0) return fail("is empty");
    bytes.resize(filled);
    return bytes;
}

}  // namespace tools
