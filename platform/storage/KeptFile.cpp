/*
 * Reads a kept file whole within a size bound, sorts what goes wrong into damage or a passing
 * failure, and moves damaged items aside under numbered names. A store calls readKeptFile first,
 * then either reportUnreadableFile, which leaves the file alone, or setAsideDamagedFile, which
 * renames it. Both send their line through sayKeptFileLine. The process-wide log and the test
 * fault are the only shared state, each behind its own mutex.
 */
#include "platform/storage/KeptFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/console/Console.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Function-local statics are built at first use, so a store running during static initialization
// can already log.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
KeptFileLog& processLog() {
    static KeptFileLog log;
    return log;
}

std::mutex& faultMutex() {
    static std::mutex m;
    return m;
}
testing::KeptFileReadFault& readFault() {
    static testing::KeptFileReadFault fault;
    return fault;
}

// The fault runs with faultMutex held, so it must not call setKeptFileReadFault: the mutex is not
// recursive.
int injectedFault(const std::string& path) {
    std::lock_guard lock(faultMutex());
    return readFault() ? readFault()(path) : 0;
}

KeptFileRead outcome(KeptFileRead::Outcome kind, std::string reason) {
    KeptFileRead result;
    result.outcome = kind;
    result.reason = std::move(reason);
    return result;
}

KeptFileRead unreadable(int err) {
    auto result = outcome(KeptFileRead::Outcome::Unreadable, std::strerror(err));
    result.error = err;
    return result;
}

std::string copyName(const std::string& path, int n) {
    return n == 1 ? path + ".damaged" : path + ".damaged." + std::to_string(n);
}

bool standsAt(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

KeptFileLog setKeptFileLog(KeptFileLog log) {
    std::lock_guard lock(logMutex());
    return std::exchange(processLog(), std::move(log));
}

void sayKeptFileLine(const std::string& line, const KeptFileLog& log) {
    if (log) {
        log(line);
        return;
    }
    // The log is copied under the lock and called after its release, so a log that itself calls
    // setKeptFileLog or says a line does not deadlock.
    KeptFileLog current;
    {
        std::lock_guard lock(logMutex());
        current = processLog();
    }
    if (current)
        current(line);
    else
        Console::log(line);
}

KeptFileRead readKeptFile(const std::string& path, size_t maxSize) {
    // Without O_NONBLOCK the open of a fifo would wait for a writer; the flag is dropped again
    // once the file is known to be a plain file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved first, because the lstat below may change errno.
        const int err = errno;
        struct stat st {};
        switch (err) {
            case ENOENT:
                // open follows links, so a dangling link also gives ENOENT; lstat looks at the
                // link itself and tells it from a path where nothing stands.
                if (::lstat(path.c_str(), &st) == 0) return outcome(KeptFileRead::Outcome::Damaged, "is a link to nothing");
                return {};
            case ELOOP: return outcome(KeptFileRead::Outcome::Damaged, "is a loop of links");
            // Opening a socket gives ENXIO on Linux.
            case ENXIO: return outcome(KeptFileRead::Outcome::Damaged, "is not a file");
            default: return unreadable(err);
        }
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unreadable(errno);
    if (S_ISDIR(st.st_mode)) return outcome(KeptFileRead::Outcome::Damaged, "a folder stands in its place");
    if (!S_ISREG(st.st_mode)) return outcome(KeptFileRead::Outcome::Damaged, "is not a file");
    // Refused from the size alone, before any memory is taken for the bytes.
    if (static_cast<uint64_t>(st.st_size) > maxSize)
        return outcome(KeptFileRead::Outcome::Damaged, "is larger than " + std::to_string(maxSize) + " bytes");
    if (const int err = injectedFault(path)) return unreadable(err);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    KeptFileRead result;
    result.outcome = KeptFileRead::Outcome::Read;
    // One byte more than the size, so that a file that grew while being read is noticed.
    result.bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t filled = 0;
    for (;;) {
        // A full buffer must grow before the next read, as a read of zero bytes would look like
        // the end of the file. A 100-byte file gets 101 bytes: the first read normally fills 100
        // and the second, asking for one more, returns 0. Had the file grown to fill all 101, the
        // buffer would go to 4197 bytes, or to maxSize + 1 if that is less.
        if (filled == result.bytes.size()) {
            if (filled > maxSize)
                return outcome(KeptFileRead::Outcome::Damaged, "is larger than " + std::to_string(maxSize) + " bytes");
            // At SIZE_MAX, maxSize + 1 would wrap to 0.
            const size_t limit = maxSize == SIZE_MAX ? SIZE_MAX : maxSize + 1;
            result.bytes.resize(std::min(limit, filled + std::max<size_t>(filled / 2, 4096)));
        }
        const ssize_t r = ::read(fd, result.bytes.data() + filled, result.bytes.size() - filled);
        if (r < 0) {
            if (errno == EINTR) continue;
            return unreadable(errno);
        }
        if (r == 0) break;
        filled += static_cast<size_t>(r);
    }
    if (filled > maxSize)
        return outcome(KeptFileRead::Outcome::Damaged, "is larger than " + std::to_string(maxSize) + " bytes");
    // Cuts off the unused tail, which is longer than one byte when the file shrank meanwhile.
    result.bytes.resize(filled);
    return result;
}

bool isNonFileAtPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A link that leads nowhere still stands in the file's way.
        return ::lstat(path.c_str(), &st) == 0;
    }
    return !S_ISREG(st.st_mode);
}

std::optional<std::string> moveAsideDamaged(const std::string& path, std::string* why) {
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        const std::string aside = copyName(path, n);
        // Names are tried from 1 up and a gap is used again: with copies 1 and 3 kept, the item
        // becomes copy 2.
        if (standsAt(aside)) continue;
        std::error_code ec;
        // The new name is in the same folder, so no bytes are copied, and a link is moved itself,
        // not its target.
        fs::rename(path, aside, ec);
        if (ec) {
            if (why) *why = "it could not be moved aside: " + ec.message();
            return std::nullopt;
        }
        return aside;
    }
    if (why)
        *why = std::to_string(kMaxDamagedCopies) + " damaged copies are kept beside it already; remove them to go on";
    return std::nullopt;
}

std::optional<std::string> setAsideDamagedFile(const std::string& path, std::string_view store,
                                               std::string_view reason, const KeptFileLog& log) {
    if (!standsAt(path)) return std::nullopt;
    std::string why;
    const auto aside = moveAsideDamaged(path, &why);
    sayKeptFileLine(std::string(store) + ": " + path + " " + std::string(reason) +
                        (aside ? "; moved aside to " + *aside + ", starting afresh" : "; left in place (" + why + ")"),
                    log);
    return aside;
}

void reportUnreadableFile(const std::string& path, std::string_view store, std::string_view reason,
                          const KeptFileLog& log) {
    sayKeptFileLine(std::string(store) + ": " + path + " could not be read (" + std::string(reason) +
                        "); left in place, read again at the next call",
                    log);
}

bool isDamagedCopyName(std::string_view name) {
    for (std::string_view journal : {"-wal", "-shm", "-journal"})
        if (name.ends_with(journal)) {
            name.remove_suffix(journal.size());
            break;
        }
    size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
        ++digits;
    if (digits > 0) {
        name.remove_suffix(digits);
        if (!name.ends_with('.')) return false;
        name.remove_suffix(1);
    }
    return name.ends_with(".damaged") && name.size() > std::string_view(".damaged").size();
}

namespace testing {
void setKeptFileReadFault(KeptFileReadFault fault) {
    std::lock_guard lock(faultMutex());
    readFault() = std::move(fault);
}
}  // namespace testing

}  // namespace platform
