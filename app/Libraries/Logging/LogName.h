// The name that both logging paths put on their files and folders: the bundle's "CFBundleName",
// or "Quendle" when the application has no Info.plist or the key is missing or empty. One name
// for both, so that a run without a bundle does not write "Documents/<date>.log" beside
// "Quendle_<date>.log".
#pragma once

#include <string>

namespace quendle::logging {

std::string logBundleName();

}  // namespace quendle::logging
