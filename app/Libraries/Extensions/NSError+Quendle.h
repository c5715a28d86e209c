// NSError(Quendle): recognising a lost network in an error.
#pragma once

#include "platform/core/Error.h"

namespace quendle {

// True for an error of the POSIX error domain whose code is "network unreachable" or "socket not
// connected"; false for every other error.
bool isNetworkUnreachable(const platform::Error& error);

}  // namespace quendle
