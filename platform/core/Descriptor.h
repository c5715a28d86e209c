// Small helpers over a file descriptor.
#pragma once

#include <cstddef>

namespace platform {

// Writes all `size` bytes to `fd`, again after an interrupted or partial write. False on the first
// failing write, with errno as it left it.
bool writeAll(int fd, const void* data, size_t size);

}  // namespace platform
