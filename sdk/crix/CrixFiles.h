// Folder helpers of the crash SDK's files: Documents/.crix, kept private to the user (the
// strategy file holds the server's keys in the clear).
#pragma once

#include <span>
#include <string>

namespace crixsdk::CrixFiles {

// Documents/.crix of the current container.
std::string defaultFolder();
// Creates the folder when missing (no intermediate folders) and makes it 0700.
bool ensurePrivateFolder(const std::string& folder);
// Atomic write with mode 0600.
bool writePrivate(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace crixsdk::CrixFiles
