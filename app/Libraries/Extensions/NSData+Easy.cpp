/*
 * Builds a path under the Documents directory from a name, an extension and an optional directory,
 * and writes bytes there. The parts are checked before any directory is created or file written.
 * The returned path alone does not tell a caller that the bytes arrived.
 */
#include "app/Libraries/Extensions/NSData+Easy.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "platform/console/Console.h"
#include "platform/storage/FileManager.h"

namespace quendle {

bool isPlainPathComponent(const std::string& part) {
    // Dots within a longer name are fine: "a.b" passes, while "a/b" fails. A NUL would end the
    // path early in C file calls.
    return part != "." && part != ".." && part.find('/') == std::string::npos && part.find('\0') == std::string::npos;
}

std::string writeToFileDirectory(const platform::Data& data, const std::optional<std::string>& directory,
                                 const std::string& name, const std::string& extension) {
    std::string path = documentsPath();
    if (name.empty() || extension.empty()) return path;
    const bool hasDirectory = directory && !directory->empty();
    if (!isPlainPathComponent(name) || !isPlainPathComponent(extension) ||
        (hasDirectory && !isPlainPathComponent(*directory))) {
        platform::Console::logFormat("Refused to write \"%@\" \"%@\" \"%@\": names must not leave the Documents folder",
                                     directory.value_or(""), name, extension);
        return path;
    }
    if (hasDirectory) {
        path = platform::stringByAppendingPathComponent(path, *directory);
        // A failed creation is only logged; the write below is still tried and the full file path
        // returned.
        if (!platform::fileExistsAtPath(path)) {
            platform::Error error;
            if (!platform::createDirectoryAtPath(path, true, &error))
                platform::Console::logFormat("%@", error.localizedDescription());
        }
    }
    path = platform::stringByAppendingPathComponent(path, name + "." + extension);
    platform::writeFileAtomically(path, data);
    return path;
}

std::string writeToFileNamed(const platform::Data& data, const std::string& name, const std::string& extension) {
    return writeToFileDirectory(data, std::nullopt, name, extension);
}

}  // namespace quendle
