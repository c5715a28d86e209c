// Control frames as the box reads and writes them on its TCP control port.
//
// A frame is a 24-byte head of six big-endian 32-bit words — magic 0x12345678, version 0x00010000,
// length (bytes after the length word: 12 + the records), what, argument1, argument2 — followed by
// named records: type, key length, key, data length, data (lengths big-endian). The box's reader
// is its own: it cuts frames from a byte stream in linear time, drops garbage up to the next magic
// (keeping only the 3 last bytes when no magic is in sight), steps over a frame of another version
// or with a length below 12 or above 16 MiB, and reports each of these as an event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace sim::control {

using Bytes = platform::Data;

inline constexpr uint32_t kFrameMagic = 0x12345678;
inline constexpr uint32_t kFrameVersion = 0x00010000;
inline constexpr uint32_t kWhatModuleMessage = 0xFFFFFFF3;
inline constexpr uint32_t kWhatKeepAlive = 0xFFFFFFF4;
inline constexpr size_t kFrameHeadSize = 24;
// The most a frame may claim (head included); a frame that claims more is skipped.
inline constexpr size_t kMaxFrameSize = size_t{16} << 20;

inline constexpr std::string_view kKeyTo = "__TO__";
inline constexpr std::string_view kKeyFrom = "__FROM__";
inline constexpr std::string_view kKeyData = "data";
inline constexpr std::string_view kKeepAliveModule = "__ALIVE_TIMER__";

enum class RecordType : uint32_t { Int = 0, String = 1, ByteArray = 2, Float = 3, Long = 4, Double = 5 };

struct Record {
    uint32_t type = static_cast<uint32_t>(RecordType::ByteArray);
    std::string key;
    Bytes data;

    static Record text(std::string key, std::string_view value);  // a string record (type 1)
    static Record bytes(std::string key, Bytes value);            // a byte-array record (type 2)
    std::string dataText() const { return std::string(data.begin(), data.end()); }
    size_t size() const { return 12 + key.size() + data.size(); }
};

struct Frame {
    uint32_t magic = kFrameMagic;
    uint32_t version = kFrameVersion;
    uint32_t what = kWhatModuleMessage;
    uint32_t argument1 = 0;
    uint32_t argument2 = 0;
    std::vector<Record> records;  // in wire order
    // Set by `decode`: the record area ended inside a record, which was not read (nor anything
    // after it).
    bool recordsTruncated = false;

    // The last record with this key (a later record with the same key wins, as on the phone).
    const Record* record(std::string_view key) const;
    // Adds a record, replacing one with the same key.
    void put(Record record);
    // The text after the last ':' of "__FROM__" (the whole text without a ':'), or "".
    std::string moduleName() const;
    // The argument2 word read little-endian, as the Wi-Fi module's commands travel.
    uint32_t argument2LittleEndian() const;
    void setArgument2LittleEndian(uint32_t code);

    // The whole frame; the length word is computed from the records.
    Bytes encode() const;
    // Decodes one whole frame (`size` = its length word + 12) without checking magic or version.
    static Frame decode(const uint8_t* bytes, size_t size);
};

uint32_t readU32(const uint8_t* p);
void appendU32(Bytes& out, uint32_t value);
constexpr uint32_t byteSwap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// What the reader found in the byte stream.
struct ReaderEvent {
    enum class Kind {
        Frame,         // a whole frame, in `frame`
        DirtyData,     // `bytes` bytes before a magic (or with no magic in sight) were dropped
        WrongVersion,  // a magic followed by version `word`: the magic was dropped
        BadLength,     // a magic followed by length `word` below 12 or beyond the cap: magic dropped
    };
    Kind kind = Kind::Frame;
    size_t bytes = 0;
    uint32_t word = 0;
    Frame frame;
};
const char* readerEventName(ReaderEvent::Kind kind);

class FrameReader {
public:
    void append(const uint8_t* data, size_t size);
    void append(const Bytes& data) { append(data.data(), data.size()); }
    // The next event, or nothing while more bytes are needed.
    std::optional<ReaderEvent> next();
    // Bytes held that are not yet part of an event.
    size_t buffered() const { return buffer_.size() - start_; }

private:
    Bytes buffer_;
    size_t start_ = 0;  // first byte not yet consumed
};

}  // namespace sim::control
