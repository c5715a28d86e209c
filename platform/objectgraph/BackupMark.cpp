/*
 * Sets, clears and reads a mark kept as an extended attribute, with a marker file as the second
 * form. Writing turns to the marker file only when the attribute call fails with ENOTSUP or EPERM.
 * Reading accepts either form, so clearing has to deal with both.
 */
#include "platform/objectgraph/BackupMark.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "platform/storage/FileManager.h"

namespace platform {

namespace {

// The folder "/a/b" gives "/a/b/.excluded-from-backup"; the file "/a/b.txt" gives
// "/a/.excluded-from-backup.b.txt".
std::string markerPath(const std::string& path, bool isDirectory) {
    if (isDirectory) return stringByAppendingPathComponent(path, kExcludedFromBackupMarker);
    return stringByAppendingPathComponent(
        stringByDeletingLastPathComponent(path),
        std::string(kExcludedFromBackupMarker) + "." + lastPathComponent(path));
}

Error posixError(int err, const std::string& path) {
    Value::Dictionary info;
    info[Error::kLocalizedDescriptionKey] = std::string(std::strerror(err));
    info[Error::kFilePathKey] = path;
    return Error(Error::kPOSIXErrorDomain, err, std::move(info));
}

}  // namespace

bool setExcludedFromBackup(const std::string& path, bool excluded, Error* error) {
    bool isDirectory = false;
    if (!fileExistsAtPath(path, &isDirectory)) {
        if (error) *error = posixError(ENOENT, path);
        return false;
    }
    int rc = excluded ? setxattr(path.c_str(), kExcludedFromBackupAttribute, "1", 1, 0)
                      : removexattr(path.c_str(), kExcludedFromBackupAttribute);
    // ENODATA on removal means that the attribute was not there, which is the state asked for.
    if (rc == 0 || (!excluded && errno == ENODATA)) {
        if (!excluded) removeItemAtPath(markerPath(path, isDirectory));
        return true;
    }
    if (errno != ENOTSUP && errno != EPERM) {
        if (error) *error = posixError(errno, path);
        return false;
    }
    std::string marker = markerPath(path, isDirectory);
    if (!excluded) return !fileExistsAtPath(marker) || removeItemAtPath(marker, error);
    return writeFileAtomically(marker, std::string_view("1"), error);
}

bool isExcludedFromBackup(const std::string& path) {
    char value[4];
    // One to four bytes count as the mark, whatever they say; a longer value fails with ERANGE and
    // leaves the answer to the marker file.
    if (getxattr(path.c_str(), kExcludedFromBackupAttribute, value, sizeof value) > 0) return true;
    bool isDirectory = false;
    return fileExistsAtPath(path, &isDirectory) && fileExistsAtPath(markerPath(path, isDirectory));
}

}  // namespace platform
