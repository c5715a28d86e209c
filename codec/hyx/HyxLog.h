#pragma once

#include <functional>
#include <string_view>

namespace analyticskpf {

// Where the codec reports what it could not encode as asked (a text with no GB 18030 form).
// Without a handler the line goes to std::cerr; the application installs its logger here.
using HyxLogHandler = std::function<void(std::string_view line)>;

// Replaces the handler; an empty function restores the std::cerr default. Thread-safe.
void setHyxLogHandler(HyxLogHandler handler);

void hyxLog(std::string_view line);

}  // namespace analyticskpf
