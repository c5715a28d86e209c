#pragma once

// Forward declarations for record headers, which only name the streams in their signatures.

namespace analyticskpf {
class BufferWriter;
class BufferReader;
}  // namespace analyticskpf

template <class Writer>
class HyxOutputStream;
template <class Reader>
class HyxInputStream;
