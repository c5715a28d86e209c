// What a store does with a file of its own that it cannot use: content it refuses (not the format it
// writes, cut short, empty), or a folder (or anything else that is not a plain file) standing where
// its file belongs. Left in place, such an item would fail the store at every launch, and a store
// that silently started afresh would read the same damage again at the next one. So the item is
// moved aside, once, to "<path>.damaged", with one log line that names it, and the store starts
// afresh: from then on it finds a sound file of its own or none.
//
// Only the newest damaged item is kept: an earlier "<path>.damaged" is removed first, so damage that
// recurs never fills the disk. The moved item is kept for whoever wants to look at it; nothing reads
// it again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where a store's log line goes (one call per line); the platform's console when none is given.
using DamagedFileLog = std::function<void(const std::string& line)>;

// Whether something other than a regular file (or a link to one) stands at `path`. False when
// nothing is there.
bool isNonFileAtPath(const std::string& path);

// Moves the item at `path` to "<path>.damaged", removing an earlier one first; the new path, or none
// when the move failed (`why` then says why). No line: for stores that word their own.
std::optional<std::string> moveAsideDamaged(const std::string& path, std::string* why = nullptr);

// Moves the item at `path` aside as described above and logs one line:
//   "<store>: <path> <reason>; moved aside to <path>.damaged, starting afresh"
// or, when it cannot be moved,
//   "<store>: <path> <reason>; it could not be moved aside (<why>)"
// Returns the new path; none when nothing stood at `path` (no line then) or the move failed.
std::optional<std::string> setAsideDamagedFile(const std::string& path, std::string_view store,
                                               std::string_view reason, const DamagedFileLog& log = {});

}  // namespace platform
