// What the share sheet's destinations do, apart from the sheet: copying files into a folder the
// user names, and reading an item for the sheet's list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform::ui {

// The path of a file URL item ("file:///a/b.log" gives "/a/b.log"); none for any other item. The
// application builds its file URLs as "file://" and the path as it is, so nothing is decoded.
std::optional<std::string> filePathOfItem(const Value& item);

// How the sheet lists an item: its name (a file's name, a text's first line, "数据") and a detail
// line (the file's folder, "文本", the data's size).
struct ShareItemDescription {
    std::string title;
    std::string detail;
};
ShareItemDescription describeShareItem(const Value& item);

// A size as the sheet tells it, in the units the phone's files are told in (1 KB is 1,000
// bytes): bytes below 1,000, whole kilobytes, megabytes to a tenth, gigabytes and up to a
// hundredth, each rounded to the nearest ("1.9 MB" for 1,900,000 bytes, "2 MB" for 2,000,000).
std::string byteCountText(uint64_t bytes);

struct FolderCopyResult {
    bool succeeded = false;
    std::string reason;               // why not, for the user
    std::vector<std::string> written;  // the files made in the folder, in the items' order
};

// Copies the files into `folder` (made when missing). A file whose name the folder already holds
// gets the next free name ("a 2.log"), so nothing there is overwritten; the sources are only read.
// All or nothing: on any failure the files this call made are removed again and `reason` says
// what went wrong.
FolderCopyResult copyFilesToFolder(const std::vector<std::string>& files, const std::string& folder);

}  // namespace platform::ui
