/*
 * Reads and replaces whole files, handles folders and takes path texts apart, reporting system
 * call failures as platform errors. The functions that take an error pointer pass an errno value
 * through one mapping, which keeps the system's own code beneath the platform's. The path
 * functions work on text alone and never touch the disk; the atomic write uses them to place its
 * temporary file beside the target.
 */
#include "platform/storage/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/core/Descriptor.h"

namespace platform {

namespace fs = std::filesystem;

// The same errno can give different codes by direction: ENOENT is 4 for a write and 260 for a
// read, while EEXIST is 516 and a full disk 640 either way. Anything unlisted becomes the general
// 512 or 256.
Error fileError(int err, const std::string& path, bool writing) {
    long long code;
    switch (err) {
        case ENOENT:
        case ENOTDIR: code = writing ? 4 : 260; break;
        case EACCES:
        case EPERM:
        case EROFS: code = writing ? 513 : 257; break;
        case EEXIST: code = 516; break;
        case ENOSPC:
        case EDQUOT: code = 640; break;
        case EFBIG: code = writing ? 512 : 263; break;
        default: code = writing ? 512 : 256; break;
    }
    Value::Dictionary underlying{{"domain", Value(Error::kPOSIXErrorDomain)},
                                 {"code", Value(err)},
                                 {"description", Value(std::strerror(err))}};
    const std::string name = lastPathComponent(path);
    std::string description;
    switch (code) {
        case 4:
        case 260: description = "The file \u201c" + name + "\u201d couldn\u2019t be opened because there is no such file."; break;
        case 257:
        case 513: description = "You don\u2019t have permission to access \u201c" + name + "\u201d."; break;
        case 640: description = "The file \u201c" + name + "\u201d couldn\u2019t be saved because there isn\u2019t enough space."; break;
        default:
            description = writing ? "The file \u201c" + name + "\u201d couldn\u2019t be saved."
                                  : "The file \u201c" + name + "\u201d couldn\u2019t be opened.";
    }
    return Error(Error::kCocoaErrorDomain, code,
                 {{Error::kFilePathKey, Value(path)},
                  {Error::kUnderlyingErrorKey, Value(std::move(underlying))},
                  {Error::kLocalizedDescriptionKey, Value(std::move(description))}});
}

namespace {

// The result is false in every case, so functions returning bool can end with `return fail(...)`;
// those returning an optional ignore it and return nullopt themselves. Callers that want no
// details pass a null error.
bool fail(Error* error, int err, const std::string& path, bool writing) {
    if (error) *error = fileError(err, path, writing);
    return false;
}

}  // namespace

std::optional<Data> readFile(const std::string& path, Error* error, size_t maxSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, errno, path, false);
        return std::nullopt;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A folder opens and stats without failure, leaving errno meaningless, so EISDIR is named
        // here. When fstat itself failed, the zeroed st is no folder and errno counts; it is saved
        // before close can change it.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        fail(error, err, path, false);
        return std::nullopt;
    }
    if (static_cast<uint64_t>(st.st_size) > maxSize) {
        ::close(fd);
        fail(error, EFBIG, path, false);
        return std::nullopt;
    }
    // Read straight into a buffer of the file's size (a pasteboard's megabytes pass through no
    // other buffer); a file that grew meanwhile goes on growing the buffer, one that shrank
    // ends where it ends.
    Data data(static_cast<size_t>(st.st_size) + 1);
    // The buffer's one spare byte leaves room for the read that reports the end. A steady 100-byte
    // file fills 100 of 101 bytes, and the next read returns 0 without the buffer having to grow.
    size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (data.size() > maxSize) {  // the file grew while being read
                ::close(fd);
                fail(error, EFBIG, path, false);
                return std::nullopt;
            }
            // Grows by half or 64 KiB, whichever is more, but to no more than one byte past
            // maxSize: that byte is enough to prove the file too large. SIZE_MAX stays as it is
            // because adding 1 would wrap to 0.
            const size_t limit = maxSize == SIZE_MAX ? SIZE_MAX : maxSize + 1;
            data.resize(std::min(limit, data.size() + std::max<size_t>(data.size() / 2, 65536)));
        }
        const ssize_t r = ::read(fd, data.data() + filled, data.size() - filled);
        if (r < 0) {
            // A signal arrived before any byte was read; nothing is lost by asking again.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail(error, err, path, false);
            return std::nullopt;
        }
        if (r == 0) break;
        filled += static_cast<size_t>(r);
    }
    ::close(fd);
    if (filled > maxSize) {
        fail(error, EFBIG, path, false);
        return std::nullopt;
    }
    data.resize(filled);
    return data;
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, Error* error, unsigned mode,
                         Durability durability) {
    const bool synced = durability == Durability::Synced;
    std::string dir = stringByDeletingLastPathComponent(path);
    // A bare name such as "a.txt" has no folder part and means the current folder.
    if (dir.empty()) dir = ".";
    const std::string name = lastPathComponent(path);
    if (name.empty() || name == "/") return fail(error, EISDIR, path, true);
    // A hidden temporary name in the same folder, so that the rename stays on one file system.
    std::string temp = stringByAppendingPathComponent(dir, "." + name + ".XXXXXX");
    // mkostemp replaces the X's inside `temp` itself, so afterwards it holds the real name that
    // the rename and the unlink need.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, errno, path, true);
    // Holds the first failure; later steps are then skipped, except close, which must run
    // regardless. Its result counts too, since some file systems report a failed write only there.
    int err = 0;
    if (!writeAll(fd, bytes.data(), bytes.size())) err = errno;
    // mkostemp creates the file for its owner only. fchmod sets exactly `mode`, which the
    // process's umask does not reduce.
    if (!err && ::fchmod(fd, mode) != 0) err = errno;
    // Must come before the rename; otherwise a power cut could leave the target's name on a file
    // whose bytes never reached the disk.
    if (!err && synced && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return fail(error, err, path, true);
    }
    // Make the rename itself durable.
    if (!synced) return true;
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view text, Error* error, unsigned mode) {
    return writeFileAtomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error, mode);
}

std::optional<Date> creationDateOfItemAtPath(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
    // The mask says which fields the file system really filled in; without the check a missing
    // birth time would be taken for a real one.
    const auto& when = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return Date{static_cast<double>(when.tv_sec) + static_cast<double>(when.tv_nsec) / 1e9};
}

bool fileExistsAtPath(const std::string& path, bool* isDirectory) {
    struct stat st{};
    // stat follows links, so a link that leads nowhere counts as absent. `isDirectory` is left
    // untouched in that case.
    if (::stat(path.c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error) {
    std::error_code ec;
    if (withIntermediateDirectories) {
        fs::create_directories(path, ec);
    } else if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(error, errno, path, true);
    }
    bool isDir = false;
    // This check decides the result for both branches. An existing folder passes although mkdir
    // reported EEXIST, while a plain file of that name fails, with EEXIST when no other error is
    // at hand.
    if (!fileExistsAtPath(path, &isDir) || !isDir) return fail(error, ec ? ec.value() : EEXIST, path, true);
    return true;
}

bool removeItemAtPath(const std::string& path, Error* error) {
    struct stat st{};
    // remove_all treats a missing path as success, so absence has to be detected here. lstat looks
    // at a link itself, which lets a dangling link be removed too.
    if (::lstat(path.c_str(), &st) != 0) return fail(error, errno, path, true);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(error, ec.value(), path, true);
    return true;
}

std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path, Error* error) {
    std::error_code ec;
    std::vector<std::string> names;
    // The error_code forms keep the iterator from throwing; a failure midway ends the loop and
    // discards the names gathered so far.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        fail(error, ec.value(), path, false);
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Without trailing slashes, except for the root itself.
std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

// Joins with exactly one slash: "/a/" and "/b/" give "/a/b", "/" and "b" give "/b", and an empty
// path gives just the component.
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    const std::string_view base = trimmed(path);
    if (base.empty()) return std::string(trimmed(component));
    std::string out(base);
    if (out.back() != '/') out += '/';
    out += trimmed(component);
    // An empty component leaves the joining slash at the end: "/a" and "" would otherwise give
    // "/a/".
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension) {
    const std::string_view base = trimmed(path);
    // Neither an empty path nor the root has a name that could carry an extension.
    if (base.empty() || base == "/") return std::string(base);
    return std::string(base) + "." + std::string(extension);
}

std::string lastPathComponent(std::string_view path) {
    const std::string_view p = trimmed(path);
    if (p == "/") return "/";
    const size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
    const std::string name = lastPathComponent(path);
    // Only the last component is searched, so "/a.b/c" has no extension. "a.tar.gz" gives "gz",
    // while ".profile" and "a." give nothing.
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives an empty text. Doubled slashes go as well:
// "/a//b" gives "/a".
std::string stringByDeletingLastPathComponent(std::string_view path) {
    const std::string_view p = trimmed(path);
    if (p == "/") return "/";
    const size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(trimmed(p.substr(0, slash)));
}

std::string stringByDeletingPathExtension(std::string_view path) {
    const std::string_view p = trimmed(path);
    const std::string ext = pathExtension(p);
    if (ext.empty()) return std::string(p);
    // `p` is already trimmed, so the extension is its very end and one more character is the dot:
    // "/a/b.txt" keeps 8 - 3 - 1 = 4 characters, "/a/b".
    return std::string(p.substr(0, p.size() - ext.size() - 1));
}

}  // namespace platform
