#pragma once

#include <string>
#include <string_view>

namespace analyticskpf {

// UTF-8 to GB 18030. Returns false, leaving `out` empty, when the input is not valid UTF-8
// (GB 18030 covers every Unicode scalar value, so that is the only text without a form).
bool utf8ToGb18030(std::string_view utf8, std::string& out);

// GB 18030 to UTF-8. Returns false, leaving `out` empty, for malformed GB 18030 bytes.
bool gb18030ToUtf8(std::string_view gb18030, std::string& out);

}  // namespace analyticskpf
