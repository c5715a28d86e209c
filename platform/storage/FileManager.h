// File helpers: whole-file reads, atomic writes, directories and path texts.
//
// Failures come back as errors in the platform's file domain ("NSCocoaErrorDomain": 4 no such
// file, 260 no such file to read, 257/513 no permission, 516 exists, 640 out of space, 256/512
// other read/write failures) with the path under "NSFilePath" and the system error under
// "NSUnderlyingError" as a dictionary {domain = NSPOSIXErrorDomain; code = errno; description}.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace platform {

// The file's bytes; nullopt and an error when it cannot be read or is larger than maxSize.
std::optional<Data> readFile(const std::string& path, Error* error = nullptr, size_t maxSize = SIZE_MAX);

// Writes a complete new file that replaces the old one in a single step: the bytes go to a
// temporary file in the same folder, are flushed to the disk, and the temporary file is renamed
// over the target. A reader (or a crash at any moment) sees the old content or the new, never a
// mix. `mode` is the new file's permission bits. The folder must exist.
//
// `Durability::Cached` leaves out the flushes to the disk, for files that need not outlive a
// restart of the machine (pasteboards, handed between running applications): the replacement
// is still a single step for every reader, but a power cut may lose the new file.
enum class Durability { Synced, Cached };
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, Error* error = nullptr,
                         unsigned mode = 0644, Durability durability = Durability::Synced);
bool writeFileAtomically(const std::string& path, std::string_view text, Error* error = nullptr, unsigned mode = 0644);

bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr);

// When the item was made: its birth time where the file system keeps one (statx), else its last
// modification time; nullopt when it cannot be read.
std::optional<Date> creationDateOfItemAtPath(const std::string& path);
// Succeeds when the folder exists afterwards (also when it existed before).
bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error = nullptr);
// Removes a file or a whole folder; removing what does not exist is an error (code 4).
bool removeItemAtPath(const std::string& path, Error* error = nullptr);
// The names in a folder, sorted; nullopt and an error when it cannot be listed.
std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path, Error* error = nullptr);

// Path texts, with the platform's rules ("/a/b.txt": last component "b.txt", extension "txt").
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension);
std::string lastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);
std::string stringByDeletingPathExtension(std::string_view path);

// The error for a failed system call on a path (errno in `err`).
Error fileError(int err, const std::string& path, bool writing);

}  // namespace platform
