/*
 * Writes each log line to standard output and to LumoApi.log in the documents directory. The file
 * is opened by the first call that needs it, after being cut down if it has grown too large, and
 * then stays open in a shared stream guarded by a mutex. If it cannot be opened, the line still
 * reaches standard output and the next call tries again.
 */
#include "sdk/lumo/LumoApi/LumoApiLog.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"

namespace lumo {

namespace {

constexpr long kTrimAbove = 0x100000;
constexpr long kKeepTail = 0x80000;
constexpr size_t kCopyChunk = 16384;

std::mutex gMutex;  // the share half runs on the main thread; the lock keeps tests honest
FILE* gStream = nullptr;

// Runs only before the log is opened, because it replaces the file: a stream already open would go
// on writing to the removed one. A file of exactly 0x100000 bytes is left alone.
void trimIfLarge(const std::string& documents, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size <= kTrimAbove) return;
    const std::string temp = documents + "/LumoApiTemp.log";
    platform::removeItemAtPath(temp);
    FILE* reader = std::fopen(path.c_str(), "rb");
    FILE* writer = std::fopen(temp.c_str(), "wb");
    if (!reader || !writer) {
        if (reader) std::fclose(reader);
        if (writer) std::fclose(writer);
        return;
    }
    // For a file of 1,500,000 bytes this seeks to 975,712 and keeps the last 524,288; the first
    // kept line may be cut in the middle.
    std::fseek(reader, static_cast<long>(st.st_size) - kKeepTail, SEEK_SET);
    char chunk[kCopyChunk];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, reader)) > 0) std::fwrite(chunk, 1, n, writer);
    std::fclose(writer);
    std::fclose(reader);
    // If the old log cannot be removed, the copy is dropped and logging goes on in the full-size
    // file.
    if (platform::removeItemAtPath(path))
        std::rename(temp.c_str(), path.c_str());
    else
        platform::removeItemAtPath(temp);
}

void openStream() {
    const std::string documents = platform::AppContainer::current().documentsPath();
    const std::string path = documents + "/LumoApi.log";
    trimIfLarge(documents, path);
    gStream = std::fopen(path.c_str(), "a+");
    if (!gStream) return;
    const time_t now = static_cast<time_t>(platform::Clock::wallMicros() / 1000000);
    struct tm local {};
    localtime_r(&now, &local);
    std::fprintf(gStream, "\n\n\n\n\n********** BEGIN LOG ON %04d-%02d-%02d %02d:%02d:%02d **********\n",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::fflush(gStream);
}

}  // namespace

// The message is formatted before the lock is taken, so the mutex covers only the output and the
// shared stream.
void LumoApiLog(const char* file, int line, const char* format, ...) {
    assert(format && "in_format");
    if (!format) return;
    const int64_t micros = platform::Clock::wallMicros();
    const time_t seconds = static_cast<time_t>(micros / 1000000);
    const int millis = static_cast<int>((micros % 1000000) / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char stamp[80];  // room for any value the fields can hold, not just a real date
    std::snprintf(stamp, sizeof stamp, "%.4d-%.2d-%.2d:%.2d:%.2d:%.2d:%.3d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);

    std::string base = file ? file : "";
    if (const size_t slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
    const bool hasBase = !base.empty();
    // With 63 characters of name, the colon, the number and the space fit in position; with no
    // file name, position stays empty.
    if (base.size() > 63) base.resize(63);
    char position[96] = "";
    if (hasBase) std::snprintf(position, sizeof position, "%s:%d ", base.c_str(), line);

    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it gets a copy and args stays valid for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra 1 is for the terminating null, which lands on the string's own terminator. A
    // format error gives a negative length and an empty message.
    if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);

    std::lock_guard lock(gMutex);
    std::printf("%s -LUMOAPI- %s%s\n", stamp, position, message.c_str());
    std::fflush(stdout);
    if (!gStream) openStream();
    if (!gStream) return;
    std::fprintf(gStream, "%s-LUMOAPI- %s%s\n", stamp, position, message.c_str());
    std::fflush(gStream);
}

// Closing and clearing the stream makes the next log call open the file again, under the container
// current at that time.
void LumoApiLogResetForTesting() {
    std::lock_guard lock(gMutex);
    if (gStream) std::fclose(gStream);
    gStream = nullptr;
}

}  // namespace lumo
