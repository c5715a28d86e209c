/*
 * Locates the SDK's folder, creates it with owner-only permissions and writes files in it that
 * only the owner can read or write.
 */
#include "sdk/crix/CrixFiles.h"

#include <sys/stat.h>

#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"

namespace crixsdk::CrixFiles {

std::string defaultFolder() {
    return platform::stringByAppendingPathComponent(platform::AppContainer::current().documentsPath(),
                                                    ".crix");
}

bool ensurePrivateFolder(const std::string& folder) {
    bool isDirectory = false;
    if (!platform::fileExistsAtPath(folder, &isDirectory)) {
        // The parent comes first, since the folder itself is created without intermediates and
        // would fail under a missing one.
        const std::string parent = platform::stringByDeletingLastPathComponent(folder);
        if (!platform::fileExistsAtPath(parent)) platform::createDirectoryAtPath(parent, true);
        // Two attempts, as a racing creator may have made it in between.
        if (!platform::createDirectoryAtPath(folder, false) &&
            !platform::fileExistsAtPath(folder, &isDirectory))
            platform::createDirectoryAtPath(folder, false);
    }
    ::chmod(folder.c_str(), 0700);
    // Asked afresh after the attempts, so a plain file of that name gives false although the path
    // exists.
    return platform::fileExistsAtPath(folder, &isDirectory) && isDirectory;
}

bool writePrivate(const std::string& path, std::span<const uint8_t> bytes) {
    return platform::writeFileAtomically(path, bytes, nullptr, 0600);
}

}  // namespace crixsdk::CrixFiles
