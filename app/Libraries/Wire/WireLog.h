// The codecs' diagnostics: one line per dropped or malformed input, with the function and source
// line that noticed it. The codecs stay free of the logging libraries (and of their threads and
// files, which fuzzers and benchmarks do not want): the application installs a handler at start-up
// that sends link-codec lines to the logging framework and control-codec lines to the application
// log sink. Until then lines go to standard error. Codecs log received bytes only as a short prefix (see
// WireDump.h) and never log what they write: outgoing frames may carry passwords.
#pragma once

#include <functional>
#include <string_view>

namespace quendle::wire {

enum class WireLogLevel { error, warning, info };

// Which codec a line comes from: the link datagrams or the control channel's frames.
enum class WireLogArea { link, control };

using WireLogHandler = std::function<void(WireLogArea area, WireLogLevel level, std::string_view function,
                                          long line, std::string_view message)>;

// Installs the handler for every codec; an empty handler restores the standard-error default.
// May be called from any thread.
void setWireLogHandler(WireLogHandler handler);

void wireLog(WireLogArea area, WireLogLevel level, std::string_view function, long line,
             std::string_view message);

}  // namespace quendle::wire

#define QUENDLE_WIRE_LOG(area, level, message)                                                         \
    ::quendle::wire::wireLog(::quendle::wire::WireLogArea::area, ::quendle::wire::WireLogLevel::level, \
                             __func__, __LINE__, (message))
