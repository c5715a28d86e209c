// Console: the platform's console log. Each message becomes one line on the standard error stream,
// behind the console's own prefix: local time "yyyy-MM-dd HH:mm:ss.SSS", the process name and
// "[pid:thread]". Lines from several threads never interleave.
//
// Tests install a sink to capture the messages (without the prefix) instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/text/Format.h"

namespace platform {

class Console {
public:
    static void log(std::string_view message);

    // Formats with the platform's format language (%@ and the printf family), then logs.
    template <class... Args>
    static void logFormat(std::string_view format, const Args&... args) {
        log(stringWithFormat(format, args...));
    }

    using Sink = std::function<void(const std::string& message)>;
    // Sends every message to `sink` instead of the standard error stream; an empty sink restores
    // the stream. Returns the sink that was installed before.
    static Sink setSink(Sink sink);

    // Writes the message to the standard error stream as log() does without a sink: a sink that
    // only watches the messages passes each one on with it.
    static void writeLine(std::string_view message);
};

}  // namespace platform
