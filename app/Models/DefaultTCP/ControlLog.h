// Log lines of the control channel's objects, written to the application log sink as
// "<function> [LINE <line>] <text>". Texts use the platform's format language (%@).
//
// What is written on the channel is never logged (frames may carry passwords in clear), and
// received bytes appear only through the codecs' short prefix dumps.
#pragma once

#include <string_view>

#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/text/Format.h"

namespace quendle::control_detail {

template <class... Args>
void log(const char* function, long line, std::string_view format, const Args&... args) {
    LoggingClient::sharedClient()->print(platform::stringWithFormat(format, args...), function, line);
}

}  // namespace quendle::control_detail

#define QUENDLE_CONTROL_LOG(function, ...) ::quendle::control_detail::log((function), __LINE__, __VA_ARGS__)
