// Puts a test program's temporary folders (TMPDIR: the application containers its tests make, with
// their pasteboards and settings, and its logs) in the machine's memory-backed folder, where it has
// one that is.
//
// For the programs that time the main thread (MainQueueWatch): the SDKs write small files on the
// main thread, as they do on a phone, whose storage takes such a write in well under a millisecond.
// A disk that a loaded machine's other programs write to at the same time can keep the same write
// waiting for its journal for a tenth of a second: the machine's time, not the code's. Where there
// is no memory-backed folder, the files stay where they were and the wait counts.
#pragma once

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

// Sets TMPDIR to `folder` if it is a writable folder held in memory; says whether it did.
inline bool keepTemporaryFilesInMemory(const char* folder = "/dev/shm") {
    struct statfs fs {};
    if (::statfs(folder, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
    if (::access(folder, W_OK | X_OK) != 0) return false;
    return ::setenv("TMPDIR", folder, 1) == 0;
}

}  // namespace testsupport
