/*
 * Reads and writes the binary control frames: a head of six big-endian 32-bit words, then records
 * of type, key length, key, data length and data. When writing, the put methods store each record
 * and keep length_ in step, and dataValue serialises the lot. When reading, scanData finds a frame
 * boundary in a stream buffer, and withData goes through DefaultTCPFrameView, which checks the
 * head, splits the records as views into the buffer and copies them into an owning message at the
 * end. The length field counts the bytes after the first 12, so a frame is length + 12 bytes long.
 */
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/Libraries/Wire/Conversions.h"
#include "app/Libraries/Wire/WireDump.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Libraries/Wire/WireText.h"

namespace quendle {
namespace {

constexpr uint8_t kMagicBytes[4] = {0x12, 0x34, 0x56, 0x78};

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string formatted(const char* format, double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The integer value of a stored decimal text, clamped to [lo, hi].
int64_t clampedInteger(const std::string& text, int64_t lo, int64_t hi) {
    // Text without an integer counts as 0. For a 32-bit record, "3000000000" comes out as
    // 2147483647.
    const int64_t v = wire::integerValue(platform::Value(text)).value_or(0);
    return v < lo ? lo : (v > hi ? hi : v);
}

// The unsigned 64-bit value of a "%llu" text (leading digits, saturating).
uint64_t unsignedInteger(const std::string& text) {
    uint64_t v = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, since the product could wrap. At v = 1844674407370955161 a
        // digit 5 still fits and gives the maximum, while a digit 6 exceeds the limit and
        // saturates.
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::numeric_limits<uint64_t>::max();
        v = v * 10 + digit;
    }
    return v;
}

double floatingValue(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Position of the first magic in `b`, or npos. Scans for the first magic byte with memchr, so the
// search costs about one pass over the bytes whatever they hold.
size_t findMagic(wire::Bytes b) {
    size_t i = 0;
    // The size test comes first because size() - 4 would wrap round for a shorter buffer.
    while (b.size() >= 4 && i <= b.size() - 4) {
        // The count leaves out the last 3 bytes, where four could not fit: in 10 bytes from i = 0
        // it searches positions 0 to 6.
        const void* hit = std::memchr(b.data() + i, kMagicBytes[0], b.size() - 3 - i);
        if (!hit) return std::string::npos;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data());
        if (std::memcmp(b.data() + i, kMagicBytes, 4) == 0) return i;
        ++i;
    }
    return std::string::npos;
}

// Loads of 8 and 4 bytes at any alignment (the compiler makes each one move).
[[gnu::always_inline]] inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether every byte is below 0x80, a word at a time: keys and module names are a few bytes each
// and read with every frame.
[[gnu::always_inline]] inline bool isASCII(wire::Bytes bytes) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    uint64_t any = 0;
    if (n >= 8) {
        for (size_t i = 0; i + 8 <= n; i += 8) any |= load64(p + i);
        // For 11 bytes the loop reads 0 to 7 and this load reads 3 to 10; the n >= 8 test keeps it
        // inside the buffer.
        any |= load64(p + n - 8);  // the tail, overlapping
    } else if (n >= 4) {
        any = load32(p) | load32(p + n - 4);
    } else {
        for (size_t i = 0; i < n; ++i) any |= p[i];
    }
    return (any & 0x8080808080808080ull) == 0;
}

// Whether `bytes` are UTF-8; keys and module names are plain ASCII nearly always, which a word scan
// settles without decoding.
[[gnu::always_inline]] inline bool isUTF8(wire::Bytes bytes) {
    return isASCII(bytes) || wire::isValidUTF8(bytes);
}

// Equality of two keys, short ones by a pair of overlapping word loads instead of a call.
[[gnu::always_inline]] inline bool sameKey(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(a.data());
    const auto* q = reinterpret_cast<const uint8_t*>(b.data());
    if (n > 16) return std::memcmp(p, q, n) == 0;
    // Two loads cover 8 to 16 bytes without a gap, which is why longer keys go to memcmp above. At
    // 11 bytes they cover 0 to 7 and 3 to 10.
    if (n >= 8) return load64(p) == load64(q) && load64(p + n - 8) == load64(q + n - 8);
    if (n >= 4) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

// The part of `text` after its last ':' (the whole text without one). Read with every frame, so
// the search goes backwards a word at a time instead of calling into the library for a few bytes.
[[gnu::always_inline]] inline std::string_view afterLastColon(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr bool kWords = std::endian::native == std::endian::little;  // the last byte is the highest
    // Takes the last 8 bytes first and moves towards the front; on a big-endian host the whole
    // search is left to the byte loop below.
    for (; kWords && n >= 8; n -= 8) {
        const uint64_t w = load64(p + n - 8) ^ 0x3A3A3A3A3A3A3A3Aull;  // ':' bytes become 0
        // The high bit of each byte that is 0, exactly (no borrow between bytes).
        const uint64_t zero = ~(((w & kLow7) + kLow7) | w | kLow7);
        if (zero != 0) {
            // In "a:b:cdef" the colons at 1 and 3 set bits 15 and 31; the highest gives 31 / 8 =
            // 3, so the result starts at 0 + 3 + 1 = 4 and is "cdef".
            const size_t last = static_cast<size_t>(63 - std::countl_zero(zero)) / 8;
            return text.substr(n - 8 + last + 1);
        }
    }
    for (; n > 0; --n)
        if (p[n - 1] == ':') return text.substr(n);
    return text;
}

// The size of the record at the start of `bytes`, or 0 (DefaultTCPMessageAppendedData::
// messageLengthWithData); inlined into the frame reader's loop.
[[gnu::always_inline]] inline uint64_t recordSize(wire::Bytes bytes) {
    // Held in 64 bits so that adding two 32-bit lengths taken from the wire cannot wrap and pass
    // the checks.
    const uint64_t n = bytes.size();
    if (n < 8) return 0;
    const uint64_t keyLength = wire::readU32BE(bytes, 4);
    // The dataLength field must lie inside, with at least one byte after it.
    if (n <= keyLength + DefaultTCPMessageAppendedData::kFixedSize) return 0;
    const uint64_t dataLength = wire::readU32BE(bytes, 8 + keyLength);
    // A 4-byte key with 5 bytes of data makes 12 + 4 + 5 = 21.
    const uint64_t size = DefaultTCPMessageAppendedData::kFixedSize + keyLength + dataLength;
    return n >= size ? size : 0;
}

}  // namespace

// ---- DefaultTCPMessageAppendedData -------------------------------------------------------------

DefaultTCPMessageAppendedData DefaultTCPMessageAppendedData::messageAppendedDataWithType(uint32_t type,
                                                                                         std::string value,
                                                                                         std::string key) {
    DefaultTCPMessageAppendedData r;
    r.type_ = type;
    r.keyLength_ = static_cast<uint32_t>(key.size());
    r.keyData_ = std::move(key);
    // Numbers are kept as decimal text until dataValue encodes them, so their length is the
    // encoded width and not the text's: an int "-1" counts 4 bytes, not 2.
    switch (type) {
        case DefaultTCPAppendedDataTypeInt:
        case DefaultTCPAppendedDataTypeFloat: r.dataLength_ = 4; break;
        case DefaultTCPAppendedDataTypeString:
        case DefaultTCPAppendedDataTypeByteArray: r.dataLength_ = static_cast<uint32_t>(value.size()); break;
        case DefaultTCPAppendedDataTypeLong:
        case DefaultTCPAppendedDataTypeDouble: r.dataLength_ = 8; break;
        default: r.dataLength_ = 0; break;
    }
    r.data_ = std::move(value);
    return r;
}

uint64_t DefaultTCPMessageAppendedData::messageLengthWithData(wire::Bytes bytes) { return recordSize(bytes); }

DefaultTCPMessageAppendedData::DefaultTCPMessageAppendedData(wire::Bytes bytes) {
    if (messageLengthWithData(bytes) == 0) return;
    type_ = wire::readU32BE(bytes, 0);
    keyLength_ = wire::readU32BE(bytes, 4);
    keyData_.assign(wire::asText(bytes.subspan(8, keyLength_)));
    dataLength_ = wire::readU32BE(bytes, 8 + keyLength_);
    // The data stays as it came off the wire: a received int record holds 4 raw bytes, not decimal
    // text.
    data_.assign(wire::asText(bytes.subspan(kFixedSize + keyLength_, dataLength_)));
}

// Copies the key and data out of the view, so the record can outlive the receive buffer.
DefaultTCPMessageAppendedData::DefaultTCPMessageAppendedData(const DefaultTCPRecordView& record)
    : type_(record.type),
      keyLength_(static_cast<uint32_t>(record.key.size())),
      keyData_(record.key),
      dataLength_(static_cast<uint32_t>(record.data.size())),
      data_(wire::asText(record.data)) {}

platform::Data DefaultTCPMessageAppendedData::dataValue() const {
    platform::Data out;
    out.reserve(messageLength());
    wire::appendU32BE(out, type_);
    wire::appendU32BE(out, keyLength_);
    wire::appendBytes(out, wire::asBytes(keyData_));
    wire::appendU32BE(out, dataLength_);
    switch (type_) {
        case DefaultTCPAppendedDataTypeInt:
            // The cast to unsigned keeps the two's-complement bits: "-1" is written as FF FF FF
            // FF.
            wire::appendU32BE(out, static_cast<uint32_t>(
                                       static_cast<int32_t>(clampedInteger(data_, INT32_MIN, INT32_MAX))));
            break;
        case DefaultTCPAppendedDataTypeString:
        case DefaultTCPAppendedDataTypeByteArray: wire::appendBytes(out, bytes()); break;
        case DefaultTCPAppendedDataTypeFloat:
            // Sends the IEEE 754 bit pattern, narrowed to float first; "1.500000" becomes 3F C0 00
            // 00.
            wire::appendU32BE(out, std::bit_cast<uint32_t>(static_cast<float>(floatingValue(data_))));
            break;
        case DefaultTCPAppendedDataTypeLong: wire::appendU64BE(out, unsignedInteger(data_)); break;
        case DefaultTCPAppendedDataTypeDouble:
            wire::appendU64BE(out, std::bit_cast<uint64_t>(floatingValue(data_)));
            break;
        default: break;
    }
    return out;
}

// ---- DefaultTCPMessage: writing ------------------------------------------------------------------

const DefaultTCPMessageAppendedData* DefaultTCPMessage::appendedData(std::string_view key) const {
    // The pointer leads into the message's own records, so do not hold it across a later put for
    // the key or beyond the message.
    const auto it = appendedDatas_.find(key);
    return it == appendedDatas_.end() ? nullptr : &it->second;
}

void DefaultTCPMessage::putIntValue(uint32_t value, std::string key) {
    // The signed cast matters: 0xFFFFFFFF is stored as "-1" and is written back bit for bit,
    // whereas "4294967295" would be clamped to 2147483647.
    putMessageAppendedDataWithType(DefaultTCPAppendedDataTypeInt, std::to_string(static_cast<int32_t>(value)),
                                   std::move(key));
}

void DefaultTCPMessage::putStringValue(std::string value, std::string key) {
    putMessageAppendedDataWithType(DefaultTCPAppendedDataTypeString, std::move(value), std::move(key));
}

void DefaultTCPMessage::putByteArrayValue(wire::Bytes value, std::string key) {
    putMessageAppendedDataWithType(DefaultTCPAppendedDataTypeByteArray, std::string(wire::asText(value)),
                                   std::move(key));
}

void DefaultTCPMessage::putFloatValue(float value, std::string key) {
    // Six decimals are all that is kept, so 0.0000001 is stored as "0.000000" and goes out as 0.
    putMessageAppendedDataWithType(DefaultTCPAppendedDataTypeFloat, formatted("%.6f", value), std::move(key));
}

void DefaultTCPMessage::putLongValue(uint64_t value, std::string key) {
    putMessageAppendedDataWithType(DefaultTCPAppendedDataTypeLong, std::to_string(value), std::move(key));
}

void DefaultTCPMessage::putDoubleValue(double value, std::string key) {
    putMessageAppendedDataWithType(DefaultTCPAppendedDataTypeDouble, formatted("%.6f", value),
                                   std::move(key));
}

void DefaultTCPMessage::putMessageAppendedDataWithType(uint32_t type, std::string value, std::string key) {
    auto record = DefaultTCPMessageAppendedData::messageAppendedDataWithType(type, std::move(value), key);
    const auto it = appendedDatas_.find(key);
    if (it != appendedDatas_.end()) {
        // The old size must come off before the record is overwritten. Putting 9 bytes over 5
        // under one key raises length_ by 4; adding without subtracting would make the peer wait
        // for bytes that never come.
        length_ -= static_cast<uint32_t>(it->second.messageLength());
        it->second = std::move(record);
        length_ += static_cast<uint32_t>(it->second.messageLength());
    } else {
        length_ += static_cast<uint32_t>(record.messageLength());
        appendedDatas_.emplace(std::move(key), std::move(record));
    }
}

platform::Data DefaultTCPMessage::dataValue() const {
    platform::Data out;
    out.reserve(messageLength());
    wire::appendU32BE(out, magic_);
    wire::appendU32BE(out, version_);
    wire::appendU32BE(out, length_);
    wire::appendU32BE(out, what_);
    wire::appendU32BE(out, argument1_);
    wire::appendU32BE(out, argument2_);
    for (const auto& [key, record] : appendedDatas_) wire::appendBytes(out, record.dataValue());
    return out;
}

std::string DefaultTCPMessage::description() const {
    std::string records;
    for (const auto& [key, record] : appendedDatas_) {
        // Gives keys, types and sizes but no contents, so a password carried in a record is not
        // printed.
        records += (records.empty() ? "" : ", ") + key + " (type " + std::to_string(record.type()) + ", " +
                   std::to_string(record.dataLength()) + " bytes)";
    }
    return "<DefaultTCPMessage length=" + std::to_string(length_) + " what=" + hex(what_) +
           " argument1=" + hex(argument1_) + " argument2=" + hex(argument2_) +
           " module=" + moduleName_.value_or("(none)") + " records=[" + records + "]>";
}

// ---- DefaultTCPMessage: reading ------------------------------------------------------------------

size_t DefaultTCPMessage::scanData(wire::Bytes buffer, size_t* frameSize) {
    // The result is the number of bytes to drop from the front; 0 asks for more input. frameSize
    // is non-zero only when those bytes are a whole frame, so a caller can tell a frame from
    // discarded bytes.
    if (const size_t whole = wholeFrameSize(buffer)) {
        if (frameSize) *frameSize = whole;
        return whole;
    }
    if (frameSize) *frameSize = 0;
    const size_t n = buffer.size();
    // Also guarantees the 4 bytes compared next, the head fields read below and an n - 3 that
    // cannot wrap.
    if (n <= messageHeaderLength()) return 0;

    // A stream of whole frames has its next magic right at the front.
    const size_t p = std::memcmp(buffer.data(), kMagicBytes, 4) == 0 ? 0 : findMagic(buffer);
    if (p == std::string::npos) {
        // Only a magic split across the end can still begin here: keep its possible first 3 bytes.
        const size_t drop = n - 3;
        QUENDLE_WIRE_LOG(control, info, "Dirty data " + wire::dumpPrefix(buffer.first(drop)));
        return drop;
    }
    if (p > 0) {
        QUENDLE_WIRE_LOG(control, info, "Dirty data " + wire::dumpPrefix(buffer.first(p)));
        return p;
    }

    const uint32_t version = wire::readU32BE(buffer, 4);
    if (version != kVersion) {
        QUENDLE_WIRE_LOG(control, error,
                         "Version does not match: " + hex(version) + " does not equal to " + hex(kVersion));
        // Skips just this magic, so the next call searches on from the version field; returning 0
        // would leave the stream stuck on the same bytes.
        return 4;
    }
    const uint32_t length = wire::readU32BE(buffer, 8);
    if (length < messageHeaderLength() || uint64_t{length} + 12 > kMaximumFrameSize) {
        // Its head words would lie past its end, or no peer sends anything that large: either way
        // the length is corrupt, so resynchronise on the next magic instead of waiting for it.
        QUENDLE_WIRE_LOG(control, error,
                         "Frame length " + std::to_string(length) + " out of range, dropping its magic");
        return 4;
    }
    // A length of 45 makes a 57-byte frame; until it has all arrived nothing is consumed and the
    // next call starts from the same magic.
    const size_t size = size_t{length} + 12;
    if (n < size) return 0;
    if (frameSize) *frameSize = size;
    return size;
}

size_t DefaultTCPMessage::parseData(wire::Bytes buffer, std::optional<DefaultTCPMessage>* message) {
    size_t frameSize = 0;
    const size_t consumed = scanData(buffer, &frameSize);
    // A whole frame that withData rejects still counts as consumed, so it is skipped rather than
    // tried again. With no frame, *message is left as it was.
    if (frameSize > 0 && message) *message = withData(buffer.first(frameSize));
    return consumed;
}

uint32_t DefaultTCPMessage::dataLengthWithData(wire::Bytes bytes) {
    if (bytes.size() <= messageHeaderLength()) {
        QUENDLE_WIRE_LOG(control, error,
                         "Data does not contain enough data whose length " + std::to_string(bytes.size()) +
                             " must be greater than 12.");
        return 0;
    }
    const uint32_t magic = wire::readU32BE(bytes, 0);
    if (magic != kMagic) {
        QUENDLE_WIRE_LOG(control, error,
                         "Magic does not match: " + hex(magic) + " does not equal to " + hex(kMagic));
        return 0;
    }
    const uint32_t version = wire::readU32BE(bytes, 4);
    if (version != kVersion) {
        QUENDLE_WIRE_LOG(control, error,
                         "Version does not match: " + hex(version) + " does not equal to " + hex(kVersion));
        return 0;
    }
    const uint32_t length = wire::readU32BE(bytes, 8);
    // Widened so that a length near the 32-bit maximum cannot wrap; bytes beyond the frame are
    // allowed.
    if (bytes.size() < uint64_t{length} + 12) {
        QUENDLE_WIRE_LOG(control, error,
                         "Data does not contain enough data whose length " + std::to_string(bytes.size()) +
                             " should be " + std::to_string(uint64_t{length} + 12) + " at least.");
        return 0;
    }
    return length;
}

std::optional<DefaultTCPMessage> DefaultTCPMessage::withData(wire::Bytes bytes) {
    std::vector<DefaultTCPRecordView> records;
    DefaultTCPFrameView view;
    if (!DefaultTCPFrameView::read(bytes, &records, &view)) return std::nullopt;
    return view.message();
}

// ---- DefaultTCPFrameView -----------------------------------------------------------------------

bool DefaultTCPFrameView::read(wire::Bytes bytes, std::vector<DefaultTCPRecordView>* records,
                               DefaultTCPFrameView* view) {
    records->clear();
    const uint32_t length = DefaultTCPMessage::dataLengthWithData(bytes);
    // Catches both the 0 that signals an error and a length too short for the three head words
    // that readWhole reads unchecked.
    if (length < DefaultTCPMessage::messageHeaderLength()) return false;
    readWhole(bytes.first(size_t{length} + 12), records, view);
    return true;
}

void DefaultTCPFrameView::readWhole(wire::Bytes frame, std::vector<DefaultTCPRecordView>* records,
                                    DefaultTCPFrameView* view) {
    records->clear();
    DefaultTCPFrameView& v = *view;
    // Relies on the caller for a frame of at least 24 bytes, exactly length + 12 long: nothing
    // here checks the head.
    v.bytes_ = frame;
    v.length_ = static_cast<uint32_t>(frame.size() - 12);
    v.what_ = wire::readU32BE(frame, 12);
    v.argument1_ = wire::readU32BE(frame, 16);
    v.argument2_ = wire::readU32BE(frame, 20);
    v.moduleName_.reset();

    const uint8_t* at = frame.data() + DefaultTCPMessage::kHeadSize;
    const uint8_t* const end = frame.data() + frame.size();
    while (at < end) {
        const wire::Bytes rest(at, static_cast<size_t>(end - at));
        const uint64_t size = recordSize(rest);
        if (size == 0) {
            QUENDLE_WIRE_LOG(control, error,
                             "Invalid appended data, give it up. More information to see the data: " +
                                 wire::dumpPrefix(frame));
            // With no valid size the next record cannot be located, so the rest is given up, but
            // the records already read are kept.
            break;
        }
        const uint32_t keyLength = wire::readU32BE(rest, 4);
        // Advances before the key check, so that the continue below moves on to the next record;
        // rest still starts at this one.
        at += size;
        const wire::Bytes key = rest.subspan(8, keyLength);
        if (!isUTF8(key)) {
            QUENDLE_WIRE_LOG(control, error, "Appended data with a key that is not UTF-8, skipped: " + wire::dumpPrefix(key));
            continue;
        }
        DefaultTCPRecordView& record = records->emplace_back();
        record.type = wire::readU32BE(rest, 0);
        record.key = wire::asText(key);
        record.data = rest.subspan(DefaultTCPMessageAppendedData::kFixedSize + keyLength,
                                   wire::readU32BE(rest, 8 + keyLength));
        // The first such record wins, and one that is not UTF-8 leaves the name open for a later
        // one.
        if (!v.moduleName_ && sameKey(record.key, kDefaultTCPFromKey) && isUTF8(record.data)) {
            // The part after the last ':' (the whole text without one).
            v.moduleName_ = afterLastColon(wire::asText(record.data));
        }
    }
    v.records_ = *records;
}

DefaultTCPMessage DefaultTCPFrameView::message() const {
    DefaultTCPMessage m;
    m.length_ = length_;
    m.what_ = what_;
    m.argument1_ = argument1_;
    m.argument2_ = argument2_;
    // Inserts directly rather than through a put, which would add to length_ again. Of two records
    // with one key the last stays, while the module name came from the first.
    for (const auto& record : records_)
        m.appendedDatas_.insert_or_assign(std::string(record.key), DefaultTCPMessageAppendedData(record));
    if (moduleName_) m.moduleName_ = std::string(*moduleName_);
    return m;
}

}  // namespace quendle
