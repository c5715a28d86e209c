// LumoApiLog: the share half's printf-style diagnostic log. Each line goes to standard output and
// to "LumoApi.log" in the Documents folder, which is opened once per process (and trimmed to its
// last 512 KiB at that moment when it has grown past 1 MiB).
#pragma once

#include <string>

namespace lumo {

// `file` and `line` name the caller's source position (its base name is printed).
void LumoApiLog(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Closes the log stream so that the next line opens the current container's file (tests).
void LumoApiLogResetForTesting();

}  // namespace lumo

#define LUMO_API_LOG(...) ::lumo::LumoApiLog(__FILE__, __LINE__, __VA_ARGS__)
