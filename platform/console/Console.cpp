#include "platform/console/Console.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/Descriptor.h"
#include "platform/core/NeverDestroyed.h"

extern char* program_invocation_short_name;

namespace platform {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

// Never destroyed: worker threads write to the console while the process may be exiting.
Console::Sink& sink() {
    static NeverDestroyed<Console::Sink> s;
    return s.value;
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
    // Lines of several threads never interleave. A pipe takes a write of up to PIPE_BUF bytes
    // whole; a longer one goes in as room frees, and another writer's line can land inside it. So
    // a long text of many lines (a stall report's thread dump) goes out in pieces of at most that
    // size, each ending at a line end; only a single line longer than that can still be split.
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.size();
        if (end - start > PIPE_BUF) {
            const size_t lastLineEnd = line.rfind('\n', start + PIPE_BUF - 1);
            end = lastLineEnd != std::string::npos && lastLineEnd >= start ? lastLineEnd + 1 : start + PIPE_BUF;
        }
        if (!writeAll(STDERR_FILENO, line.data() + start, end - start)) return;
        start = end;
    }
}

Console::Sink Console::setSink(Sink s) {
    std::lock_guard lock(sinkMutex());
    Sink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

}  // namespace platform
