#include "platform/console/Console.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/core/Clock.h"

extern char* program_invocation_short_name;

namespace platform {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

Console::Sink& sink() {
    static Console::Sink s;
    return s;
}

std::string prefix() {
    const double now = Clock::now().secondsSince1970;
    const time_t seconds = static_cast<time_t>(std::floor(now));
    const int millis = static_cast<int>((now - std::floor(now)) * 1000.0);
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char out[160];
    std::snprintf(out, sizeof out, "%s.%03d %s[%d:%ld] ", stamp, millis, program_invocation_short_name,
                  static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    return out;
}

}  // namespace

void Console::log(std::string_view message) {
    Sink current;
    {
        std::lock_guard lock(sinkMutex());
        current = sink();
    }
    if (current) {
        current(std::string(message));
        return;
    }
    writeLine(message);
}

void Console::writeLine(std::string_view message) {
    std::string line = prefix();
    line.append(message);
    line += '\n';
    // One write per line, so that lines of several threads never interleave.
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
}

Console::Sink Console::setSink(Sink s) {
    std::lock_guard lock(sinkMutex());
    Sink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

}  // namespace platform
