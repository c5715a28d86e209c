// The one rule every store follows for the files it keeps between runs (the keychain, the user
// defaults, the application's state, the SDKs' key stores, record files, indexes and databases).
//
// Reading. A kept file is read whole with a size bound, and the read has one of four outcomes:
//   - missing: nothing stands there;
//   - read: its bytes, which the store then decodes;
//   - unreadable: the file could not be opened or read just now (no free descriptor, an I/O error,
//     no permission, ...). That is no damage: the store fails the call with one line, leaves the
//     file and everything that depends on it (items sealed under a key, records named by an index)
//     in place, writes nothing over it, and tries again at its next call;
//   - damaged: something stands there that no decoding can make a file of the store's: a folder,
//     a fifo, a device, a link to nothing, or a file over the bound (a link to a huge file is
//     refused at once by its size, a fifo never blocks the read).
// A file that was read whole but refused by the store (not a key, not a dictionary, not a
// database) is damaged too.
//
// Damage. A damaged item is moved aside with one line naming it, and the store starts afresh, so no
// launch meets the same damage twice. The copies are never written over: the first goes to
// "<path>.damaged", later ones to "<path>.damaged.2", "<path>.damaged.3", ... up to
// `kMaxDamagedCopies`. Any of them may be the only copy of what the user had, so none is removed to
// make room: with that many kept, further damage is not moved aside but left in place, and the
// store treats it as unreadable (each call fails with its line) until someone has looked at the
// copies and removed them. Recurring damage therefore never fills the disk either.
//
// The lines go to the process's kept-file log: the console, unless the application has named its
// own log (`setKeptFileLog`), so that the lines of every store, the SDKs' included, reach the
// application's log whatever the stores' own logging is set to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace platform {

// Where a line goes (one call per line).
using KeptFileLog = std::function<void(const std::string& line)>;

// Names the process's kept-file log; an empty one restores the console. Returns the one before.
KeptFileLog setKeptFileLog(KeptFileLog log);
// Writes `line` to `log` when given, else to the process's kept-file log.
void sayKeptFileLine(const std::string& line, const KeptFileLog& log = {});

inline constexpr int kMaxDamagedCopies = 5;

struct KeptFileRead {
    enum class Outcome { Missing, Read, Unreadable, Damaged };
    Outcome outcome = Outcome::Missing;
    Data bytes;          // Read: the whole file
    std::string reason;  // Unreadable and Damaged: why, for the line
    int error = 0;       // Unreadable: the system's error number

    bool missing() const { return outcome == Outcome::Missing; }
    bool read() const { return outcome == Outcome::Read; }
    bool unreadable() const { return outcome == Outcome::Unreadable; }
    bool damaged() const { return outcome == Outcome::Damaged; }
};

// Reads the kept file at `path` whole (see above). Never blocks on a fifo, never reads past
// `maxSize` bytes.
KeptFileRead readKeptFile(const std::string& path, size_t maxSize);

// Whether something other than a regular file (or a link to one) stands at `path`: a folder, a
// fifo, a device, a socket, a link to nothing. False when nothing is there.
bool isNonFileAtPath(const std::string& path);

// Moves the item at `path` to the next free damaged-copy name; that name, or none when the move
// failed or `kMaxDamagedCopies` copies are kept already (`why` then says which). No line: for
// stores that word their own.
std::optional<std::string> moveAsideDamaged(const std::string& path, std::string* why = nullptr);

// Moves the damaged item at `path` aside as described above and says one line:
//   "<store>: <path> <reason>; moved aside to <copy>, starting afresh"
// or, when it stays,
//   "<store>: <path> <reason>; left in place (<why>)"
// Returns the copy's path; none when nothing stood at `path` (no line then) or the item stays.
std::optional<std::string> setAsideDamagedFile(const std::string& path, std::string_view store,
                                               std::string_view reason, const KeptFileLog& log = {});

// Says one line for a kept file that could not be read now:
//   "<store>: <path> could not be read (<reason>); left in place, read again at the next call"
void reportUnreadableFile(const std::string& path, std::string_view store, std::string_view reason,
                          const KeptFileLog& log = {});

// Whether a name in a store's folder is one of the damaged copies made here ("x.damaged",
// "x.damaged.3", and the database journals that went along, "x.damaged-wal", "x.damaged.3-shm").
bool isDamagedCopyName(std::string_view name);

namespace testing {
// A seam for tests: when set, every read of a kept file asks it first and fails with the errno it
// answers (0 lets the read go on), as an I/O error met while reading would.
using KeptFileReadFault = std::function<int(const std::string& path)>;
void setKeptFileReadFault(KeptFileReadFault fault);
}  // namespace testing

}  // namespace platform
