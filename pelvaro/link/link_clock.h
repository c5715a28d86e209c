#pragma once

#include <cstdint>

// Monotonic microseconds, for every interval the library measures.
int64_t pelvaro_mono_us();

// Low 32 bits of wall-clock microseconds: the time stamp the link carries on the wire.
uint32_t pelvaro_stamp_us();
