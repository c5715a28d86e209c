// The codecs' diagnostics: one line per dropped or malformed input, with the function and source
// line that noticed it. The application installs its log sink here at start-up; until then lines
// go to standard error. Codecs log received bytes only as a short prefix (see WireDump.h) and never
// log what they write: outgoing frames may carry passwords.
#pragma once

#include <functional>
#include <string_view>

namespace quendle::wire {

enum class WireLogLevel { error, warning, info };

using WireLogHandler =
    std::function<void(WireLogLevel level, std::string_view function, long line, std::string_view message)>;

// Installs the handler for every codec; an empty handler restores the standard-error default.
// May be called from any thread.
void setWireLogHandler(WireLogHandler handler);

void wireLog(WireLogLevel level, std::string_view function, long line, std::string_view message);

}  // namespace quendle::wire

#define QUENDLE_WIRE_LOG(level, message) \
    ::quendle::wire::wireLog(::quendle::wire::WireLogLevel::level, __func__, __LINE__, (message))
