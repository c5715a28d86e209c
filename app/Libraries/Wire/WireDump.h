// Short, bounded dumps of received bytes for log lines. A received frame may echo a password or
// carry a large payload, so a dump shows at most a prefix and the total size.
#pragma once

#include <cstddef>
#include <string>

#include "app/Libraries/Wire/ByteOrder.h"

namespace quendle::wire {

inline constexpr size_t kDumpPrefixBytes = 16;

// "<12345678 9abc> (6 bytes)"; bytes beyond `limit` are left out and shown as "...".
std::string dumpPrefix(Bytes bytes, size_t limit = kDumpPrefixBytes);

}  // namespace quendle::wire
