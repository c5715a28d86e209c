// Control frames: the unit of every exchange with the box's modules over the control channel.
// All integers are unsigned 32-bit big-endian.
//
//   0        4        8        12       16       20       24
//   +--------+--------+--------+--------+--------+--------+------------------------+
//   | magic  |version | length | what   | arg1   | arg2   | records ...            |
//   |12345678|00010000| 12+recs|        |        |        | (length - 12 bytes)    |
//   +--------+--------+--------+--------+--------+--------+------------------------+
//   "length" counts the bytes after itself, so a frame is length + 12 bytes; the smallest is 24.
//
// A record (DefaultTCPMessageAppendedData):
//
//   +--------+-----------+----------------+------------+-----------------+
//   | type   | keyLength | key (UTF-8)    | dataLength | data            |
//   +--------+-----------+----------------+------------+-----------------+
//   0        4           8                8+keyLength  12+keyLength
//
// Records are keyed by name, one per key; their order on the wire carries no meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Libraries/Wire/ByteOrder.h"
#include "platform/core/Value.h"

namespace quendle {

enum DefaultTCPAppendedDataType : uint32_t {
    DefaultTCPAppendedDataTypeInt = 0,
    DefaultTCPAppendedDataTypeString = 1,
    DefaultTCPAppendedDataTypeByteArray = 2,
    DefaultTCPAppendedDataTypeFloat = 3,
    DefaultTCPAppendedDataTypeLong = 4,
    DefaultTCPAppendedDataTypeDouble = 5,
};

// Frame kinds, set by the control channel when it sends.
enum DefaultTCPWhat : uint32_t {
    DefaultTCPWhatMessage = 0xFFFFFFF3,
    DefaultTCPWhatAlive = 0xFFFFFFF4,
};

// Record keys with a fixed role.
inline constexpr std::string_view kDefaultTCPToKey = "__TO__";
inline constexpr std::string_view kDefaultTCPFromKey = "__FROM__";
inline constexpr std::string_view kDefaultTCPDataKey = "data";

// One record of a received frame, read in place: views into the frame's bytes.
struct DefaultTCPRecordView {
    uint32_t type = 0;
    std::string_view key;
    wire::Bytes data;
};

class DefaultTCPMessageAppendedData {
public:
    static constexpr size_t kFixedSize = 12;

    DefaultTCPMessageAppendedData() = default;

    // A record to send. `value` is the stored form: the text for every type but 2, the raw bytes
    // for type 2. dataLength is what the type declares (0 for a type outside 0-5).
    static DefaultTCPMessageAppendedData messageAppendedDataWithType(uint32_t type, std::string value,
                                                                     std::string key);

    // The size of the record at the start of `bytes` (which end where the record area ends), or 0
    // when they do not hold a valid record. A record needs at least one byte after its dataLength
    // field, even when its data is empty.
    static uint64_t messageLengthWithData(wire::Bytes bytes);
    static bool isValidData(wire::Bytes bytes) { return messageLengthWithData(bytes) != 0; }
    // Decodes a record that isValidData accepted.
    explicit DefaultTCPMessageAppendedData(wire::Bytes bytes);
    // The owning form of a record read in place.
    explicit DefaultTCPMessageAppendedData(const DefaultTCPRecordView& record);

    uint32_t type() const { return type_; }
    uint32_t keyLength() const { return keyLength_; }
    const std::string& keyData() const { return keyData_; }
    uint32_t dataLength() const { return dataLength_; }
    // The stored value: text for every type but 2; raw bytes for type 2 (and for a received
    // record, the data bytes whatever the type).
    const std::string& data() const { return data_; }
    wire::Bytes bytes() const { return wire::asBytes(data_); }

    // 12 + keyLength + dataLength.
    uint64_t messageLength() const { return kFixedSize + uint64_t{keyLength_} + dataLength_; }
    // The record's bytes. Type 0 and 4 write the integer value of the stored text (4 and 8 bytes),
    // types 3 and 5 the IEEE-754 bits of its floating-point value (4 and 8 bytes).
    platform::Data dataValue() const;

private:
    uint32_t type_ = 0;
    uint32_t keyLength_ = 0;
    std::string keyData_;
    uint32_t dataLength_ = 0;
    std::string data_;
};

class DefaultTCPMessage;

// A received frame read in place: its head words and records are views into the bytes it was read
// from (for a reader's frame: valid until the reader is next appended to, read or cleared). The
// records follow the decoding rules of DefaultTCPMessage::withData: a bad record ends the record
// area, a record whose key is not UTF-8 is left out, the last record of a key is the one found by
// key, and the module name comes from the first "__FROM__" record whose data is UTF-8.
class DefaultTCPFrameView {
public:
    uint32_t length() const { return length_; }
    uint32_t what() const { return what_; }
    uint32_t argument1() const { return argument1_; }
    uint32_t argument2() const { return argument2_; }
    // The whole frame's bytes.
    wire::Bytes bytes() const { return bytes_; }
    // The records in wire order (a repeated key appears each time).
    std::span<const DefaultTCPRecordView> records() const { return records_; }
    // The last record under `key`, or nullptr. Inline: consumers look a record up with every
    // frame, and a constant key then compares as a word or two.
    const DefaultTCPRecordView* record(std::string_view key) const {
        for (size_t i = records_.size(); i > 0; --i)
            if (records_[i - 1].key == key) return &records_[i - 1];
        return nullptr;
    }
    const std::optional<std::string_view>& moduleName() const { return moduleName_; }
    // The owning form, as DefaultTCPMessage::withData builds it.
    DefaultTCPMessage message() const;

    // Reads the frame at the start of `bytes` into `*view`, with its records in `*records` (cleared
    // first; storage the caller reuses from frame to frame). False, as withData's none, when the
    // bytes do not begin with a whole frame of a usable length.
    static bool read(wire::Bytes bytes, std::vector<DefaultTCPRecordView>* records, DefaultTCPFrameView* view);
    // The same for bytes that are exactly one frame whose head a reader step (scanData) accepted.
    static void readWhole(wire::Bytes frame, std::vector<DefaultTCPRecordView>* records,
                          DefaultTCPFrameView* view);

private:
    wire::Bytes bytes_;
    uint32_t length_ = 0;
    uint32_t what_ = 0;
    uint32_t argument1_ = 0;
    uint32_t argument2_ = 0;
    std::span<const DefaultTCPRecordView> records_;
    std::optional<std::string_view> moduleName_;
};

class DefaultTCPMessage {
public:
    static constexpr uint32_t kMagic = 0x12345678;
    static constexpr uint32_t kVersion = 0x00010000;
    static constexpr size_t kHeadSize = 24;
    // A frame claiming more than this is treated as corrupt: its magic is dropped and the reader
    // resynchronises on the next one, instead of waiting for a length no peer sends.
    static constexpr size_t kMaximumFrameSize = 16 * 1024 * 1024;

    using AppendedDatas = std::map<std::string, DefaultTCPMessageAppendedData, std::less<>>;

    // Magic, version, length 12, what and arguments 0, no records, no host, no module name.
    DefaultTCPMessage() = default;
    explicit DefaultTCPMessage(std::string host) : host_(std::move(host)) {}

    uint32_t magic() const { return magic_; }
    uint32_t version() const { return version_; }
    uint32_t length() const { return length_; }
    uint32_t what() const { return what_; }
    void setWhat(uint32_t v) { what_ = v; }
    uint32_t argument1() const { return argument1_; }
    void setArgument1(uint32_t v) { argument1_ = v; }
    uint32_t argument2() const { return argument2_; }
    void setArgument2(uint32_t v) { argument2_ = v; }
    const AppendedDatas& appendedDatas() const { return appendedDatas_; }
    // The record under `key`, or nullptr.
    const DefaultTCPMessageAppendedData* appendedData(std::string_view key) const;
    // Local only: the box host (reaches the wire inside "__TO__") and the box module.
    const std::string& host() const { return host_; }
    void setHost(std::string v) { host_ = std::move(v); }
    const std::optional<std::string>& moduleName() const { return moduleName_; }
    void setModuleName(std::optional<std::string> v) { moduleName_ = std::move(v); }

    static constexpr uint32_t messageHeaderLength() { return 12; }
    // Bytes of the whole frame.
    uint64_t messageLength() const { return uint64_t{length_} + 12; }

    void putIntValue(uint32_t value, std::string key);        // "%d" text, 4 bytes
    void putStringValue(std::string value, std::string key);  // UTF-8 bytes
    void putByteArrayValue(wire::Bytes value, std::string key);
    void putFloatValue(float value, std::string key);    // "%.6f" text, 4 bytes
    void putLongValue(uint64_t value, std::string key);  // "%llu" text, 8 bytes
    void putDoubleValue(double value, std::string key);  // "%.6f" text, 8 bytes
    // Stores the record under its key, replacing one with the same key; keeps length equal to
    // 12 + the sizes of the records held.
    void putMessageAppendedDataWithType(uint32_t type, std::string value, std::string key);

    // The whole frame.
    platform::Data dataValue() const;

    // One reader step over the unread bytes of a receive buffer: how many bytes to drop from their
    // front (0: wait for more). Sets *message when a whole frame was decoded. Garbage before a
    // magic is dropped, and so is the magic of a frame with another version or an impossible
    // length (below 12, or a frame above kMaximumFrameSize); a buffer without any magic keeps only
    // its last 3 bytes, which may begin one. Never reads past `buffer`.
    static size_t parseData(wire::Bytes buffer, std::optional<DefaultTCPMessage>* message);
    // The same step without decoding: sets *frameSize (when given) to the size of the whole frame
    // at the front of `buffer` when the step found one, else to 0.
    static size_t scanData(wire::Bytes buffer, size_t* frameSize);
    // The step's common case, inline: the size of the whole frame of a usable head at the front of
    // `buffer`, else 0 (then scanData decides).
    static size_t wholeFrameSize(wire::Bytes buffer) {
        if (buffer.size() <= messageHeaderLength() || wire::readU32BE(buffer, 0) != kMagic ||
            wire::readU32BE(buffer, 4) != kVersion)
            return 0;
        const uint32_t length = wire::readU32BE(buffer, 8);
        const size_t size = size_t{length} + 12;
        const bool usable = length >= messageHeaderLength() && size <= kMaximumFrameSize;
        return usable && size <= buffer.size() ? size : 0;
    }

    // The length field of a whole frame at the start of `bytes`, or 0 (logged) when the bytes do
    // not begin with one.
    static uint32_t dataLengthWithData(wire::Bytes bytes);

    // Decodes the frame at the start of `bytes` (more bytes may follow). None when they do not
    // begin with a whole frame of a usable length. A bad record ends the record area; the records
    // before it stay. A record whose key is not UTF-8 is skipped.
    static std::optional<DefaultTCPMessage> withData(wire::Bytes bytes);

    // For logs: head words, module and record keys with sizes — never record contents, which may
    // hold passwords.
    std::string description() const;

private:
    friend class DefaultTCPFrameView;
    uint32_t magic_ = kMagic;
    uint32_t version_ = kVersion;
    uint32_t length_ = messageHeaderLength();
    uint32_t what_ = 0;
    uint32_t argument1_ = 0;
    uint32_t argument2_ = 0;
    AppendedDatas appendedDatas_;
    std::string host_;
    std::optional<std::string> moduleName_;
};

}  // namespace quendle
