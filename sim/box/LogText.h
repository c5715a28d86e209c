// Text that came from outside (a phone, a network peer) made fit for one log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

// The text with backslashes and control characters escaped (\n, \r, \t, \\, \xNN; C1 controls as
// \u0080 to \u009f), cut after `maxBytes` of the original with the cut noted: "... (N bytes)".
// A line built from it is one line, and a flood of long texts stays a flood of short lines.
std::string logText(std::string_view text, size_t maxBytes = 120);

}  // namespace sim
