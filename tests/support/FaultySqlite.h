// An I/O error for SQLite's reads, as a disk would give it: a VFS over the default one, made the
// default while the object lives, whose reads fail with SQLITE_IOERR_READ (EIO) while `failing` is
// set. Everything else goes to the real VFS unchanged.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace testsupport {

// Puts a thin layer between SQLite and its default VFS, so that a test can switch read errors on
// and off under a database in use. SQLite opens each file through `open`, which builds a wrapper
// with the real handle behind it; later calls arrive through the table from `methods` and are
// passed to that handle. `read` first looks at the flag all wrapped files share through their
// `owner`. Database connections opened through this VFS must be closed before the object goes,
// since their files point back into it.
class FaultySqlite {
public:
    FaultySqlite() {
        real_ = sqlite3_vfs_find(nullptr);
        // The copy keeps the entries not replaced below, such as those for deleting files and for
        // time.
        vfs_ = *real_;
        vfs_.zName = "quendle-faulty";
        // SQLite allocates this many bytes per file: the wrapper, then the real handle. With
        // 8-byte pointers `File` takes 16 bytes, so the real handle starts at byte 16.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &open;
        vfs_.xGetLastError = &lastError;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FaultySqlite() {
        // Registering the real VFS again only makes it the default once more.
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    // SQLite holds the address of `vfs_`, and `pAppData` that of the object, so neither may move.
    FaultySqlite(const FaultySqlite&) = delete;
    FaultySqlite& operator=(const FaultySqlite&) = delete;

    void setFailing(bool failing) { failing_ = failing; }

    // Fails SQLite's reads for as long as it lives.
    class Failing {
    public:
        // A flag, not a count: with two of these alive, the first to end stops the fault.
        explicit Failing(FaultySqlite& vfs) : vfs_(vfs) { vfs_.setFailing(true); }
        ~Failing() { vfs_.setFailing(false); }

    private:
        FaultySqlite& vfs_;
    };

private:
    struct File {
        // Must stay first: `of` turns SQLite's pointer to this member into one to the whole
        // `File`.
        sqlite3_file base;
        FaultySqlite* owner;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static sqlite3_file* real(sqlite3_file* f) { return of(f)->real(); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* self = static_cast<FaultySqlite*>(vfs->pAppData);
        File* f = of(file);
        f->owner = self;
        const int rc = self->real_->xOpen(self->real_, name, f->real(), flags, outFlags);
        // SQLite calls xClose only on a file whose `pMethods` is set, so a failed open leaves it
        // null.
        f->base.pMethods = rc == SQLITE_OK && f->real()->pMethods ? &methods() : nullptr;
        return rc;
    }
    static int lastError(sqlite3_vfs* vfs, int n, char* out) {
        auto* self = static_cast<FaultySqlite*>(vfs->pAppData);
        return self->real_->xGetLastError ? self->real_->xGetLastError(self->real_, n, out) : 0;
    }

    static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
    static int read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
        // Checked at each call, so files that are already open begin to fail too.
        if (of(f)->owner->failing_.load()) {
            errno = EIO;
            return SQLITE_IOERR_READ;
        }
        return real(f)->pMethods->xRead(real(f), p, n, off);
    }
    static int write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
        return real(f)->pMethods->xWrite(real(f), p, n, off);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
    static int sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
    static int fileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
    static int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
    static int unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
    static int checkReservedLock(sqlite3_file* f, int* out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
    }
    static int fileControl(sqlite3_file* f, int op, void* arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    }
    static int sectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int deviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
    // The index of WAL mode is shared through this memory, not through `read`, so the fault leaves
    // it alone.
    static int shmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
    }
    static int shmLock(sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    }
    static void shmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int shmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
    // Memory-mapped reads would pass by `read`: none are offered.
    static int fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
        *out = nullptr;
        // Success with a null pointer makes SQLite fall back to xRead.
        return SQLITE_OK;
    }
    static int unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

    // Version 3 of the table is the one that has xFetch and xUnfetch; the entries follow the
    // struct's order.
    static const sqlite3_io_methods& methods() {
        static const sqlite3_io_methods m = {3,           &close,     &read,     &write,        &truncate,
                                             &sync,        &fileSize,  &lock,     &unlock,       &checkReservedLock,
                                             &fileControl, &sectorSize, &deviceCharacteristics, &shmMap, &shmLock,
                                             &shmBarrier,  &shmUnmap,  &fetch,    &unfetch};
        return m;
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    // Atomic, as a test may set it while another thread reads.
    std::atomic<bool> failing_{false};
};

}  // namespace testsupport
