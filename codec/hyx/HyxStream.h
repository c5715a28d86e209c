#pragma once

// The Hyx tagged binary encoding: the byte buffers and the two streams over them.
//
// A field is a head (tag and type code) followed by a value. Tags 0..14 fit in one head byte
// (tag << 4 | type); tags 15..255 take two (0xF0 | type, then the tag). Integers are big-endian
// and always written in the narrowest code that holds them; 0 is the bare zero head. A record
// body is its fields in ascending tag order; a nested record is a struct field closed by 0x0B.
//
// Readers look fields up by tag and only move forward, so unknown fields are skipped and absent
// optional fields leave their target unchanged. Counts taken from the wire (lists, maps, byte
// arrays) are checked against the bytes that remain before any storage is made for them, so a
// few hostile bytes cannot force a large allocation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/hyx/HyxException.h"
#include "codec/hyx/HyxFwd.h"

namespace analyticskpf {

using Bytes = std::vector<uint8_t>;

// Type codes of a field head.
enum HyxType : uint8_t {
    kHyxChar = 0,
    kHyxShort = 1,
    kHyxInt32 = 2,
    kHyxInt64 = 3,
    kHyxFloat = 4,   // 4-byte value; only ever skipped
    kHyxDouble = 5,  // 8-byte value; only ever skipped
    kHyxString1 = 6,
    kHyxString4 = 7,
    kHyxMap = 8,
    kHyxList = 9,
    kHyxStructBegin = 10,
    kHyxStructEnd = 11,
    kHyxZero = 12,
    kHyxSimpleList = 13,  // byte array
};

// Longest text that a string field may carry, in bytes.
inline constexpr size_t kHyxMaxStringLength = 104857600;

// How deep skipping may descend into unknown nested maps, lists and structs. Records nest a
// handful of levels; the limit only stops hostile input from exhausting the stack.
inline constexpr int kHyxMaxSkipDepth = 100;

// Growable output storage. The written bytes are data()[0, length()).
class BufferWriter {
public:
    BufferWriter() = default;
    ~BufferWriter() { std::free(buffer_); }
    BufferWriter(const BufferWriter&) = delete;
    BufferWriter& operator=(const BufferWriter&) = delete;
    BufferWriter(BufferWriter&& other) noexcept
        : buffer_(std::exchange(other.buffer_, nullptr)),
          length_(std::exchange(other.length_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    BufferWriter& operator=(BufferWriter&& other) noexcept {
        if (this != &other) {
            std::free(buffer_);
            buffer_ = std::exchange(other.buffer_, nullptr);
            length_ = std::exchange(other.length_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }

    const uint8_t* data() const { return buffer_; }
    size_t length() const { return length_; }
    size_t capacity() const { return capacity_; }
    // Cuts the written bytes back to n (never extends); 0 starts a new encoding in the same storage.
    void setLength(size_t n) { length_ = std::min(n, length_); }
    Bytes bytes() const { return length_ ? Bytes(buffer_, buffer_ + length_) : Bytes(); }
    std::string_view view() const {
        return length_ ? std::string_view(reinterpret_cast<const char*>(buffer_), length_) : std::string_view();
    }

    // Makes room for `needed` bytes in total. Storage grows to twice the needed length so that an
    // encoding costs a logarithmic number of allocations; it never shrinks.
    void reserve(size_t needed) {
        if (capacity_ < needed) grow(needed);
    }

protected:
    // Room for n more bytes; the caller writes them and then calls commit().
    uint8_t* prepare(size_t n) {
        reserve(length_ + n);
        return buffer_ + length_;
    }
    void commit(const uint8_t* end) { length_ = static_cast<size_t>(end - buffer_); }

private:
    void grow(size_t needed) {
        if (needed > SIZE_MAX / 2) throw std::bad_alloc();
        void* fresh = std::realloc(buffer_, needed * 2);
        if (!fresh) throw std::bad_alloc();
        buffer_ = static_cast<uint8_t*>(fresh);
        capacity_ = needed * 2;
    }

    uint8_t* buffer_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

// A cursor over bytes that it does not own; the caller keeps them alive while reading.
class BufferReader {
public:
    BufferReader() = default;
    BufferReader(const void* data, size_t length) { setBuffer(data, length); }

    // Points the cursor at a new range, position 0.
    void setBuffer(const void* data, size_t length) {
        buffer_ = static_cast<const uint8_t*>(data);
        length_ = length;
        position_ = 0;
    }
    const uint8_t* data() const { return buffer_; }
    size_t length() const { return length_; }
    size_t position() const { return position_; }
    // Bytes between the position and the end (0 once a skip has moved past the end).
    size_t remaining() const { return position_ < length_ ? length_ - position_ : 0; }

    void skip(size_t n) {
        if (position_ > length_ || n > length_ - position_) overflowSkip();
        position_ += n;
    }

protected:
    [[noreturn]] [[gnu::cold]] void overflowSkip() const;
    [[noreturn]] [[gnu::cold]] void overflowPeek() const;

    const uint8_t* buffer_ = nullptr;
    size_t length_ = 0;
    size_t position_ = 0;
};

inline void BufferReader::overflowSkip() const {
    throwDecode("buffer overflow when skip, over %zu.", length_);
}
inline void BufferReader::overflowPeek() const {
    throwDecode("buffer overflow when peekBuf, over %zu.", length_);
}

}  // namespace analyticskpf

template <class Writer>
class HyxOutputStream : public Writer {
public:
    using Bytes = analyticskpf::Bytes;

    void writeHead(uint8_t type, uint8_t tag) {
        this->commit(putHead(this->prepare(headSize(tag)), type, tag));
    }

    void writeChar(int8_t value, uint8_t tag) {
        if (value == 0) return writeHead(analyticskpf::kHyxZero, tag);
        uint8_t* p = putHead(this->prepare(headSize(tag) + 1), analyticskpf::kHyxChar, tag);
        *p++ = static_cast<uint8_t>(value);
        this->commit(p);
    }

    void writeShort(int16_t value, uint8_t tag) {
        if (value >= -128 && value <= 127) return writeChar(static_cast<int8_t>(value), tag);
        uint8_t* p = putHead(this->prepare(headSize(tag) + 2), analyticskpf::kHyxShort, tag);
        this->commit(putBig(p, static_cast<uint16_t>(value)));
    }

    void writeInt32(int32_t value, uint8_t tag) {
        if (value >= -32768 && value <= 32767) return writeShort(static_cast<int16_t>(value), tag);
        uint8_t* p = putHead(this->prepare(headSize(tag) + 4), analyticskpf::kHyxInt32, tag);
        this->commit(putBig(p, static_cast<uint32_t>(value)));
    }

    void writeInt64(int64_t value, uint8_t tag) {
        if (value >= INT32_MIN && value <= INT32_MAX) return writeInt32(static_cast<int32_t>(value), tag);
        uint8_t* p = putHead(this->prepare(headSize(tag) + 8), analyticskpf::kHyxInt64, tag);
        this->commit(putBig(p, static_cast<uint64_t>(value)));
    }

    void writeString(std::string_view value, uint8_t tag) {
        const size_t n = value.size();
        uint8_t* p;
        if (n < 256) {
            p = putHead(this->prepare(headSize(tag) + 1 + n), analyticskpf::kHyxString1, tag);
            *p++ = static_cast<uint8_t>(n);
        } else if (n > analyticskpf::kHyxMaxStringLength) {
            analyticskpf::throwDecode("invalid string size, tag: %d, size: %zu", tag, n);
        } else {
            p = putHead(this->prepare(headSize(tag) + 4 + n), analyticskpf::kHyxString4, tag);
            p = putBig(p, static_cast<uint32_t>(n));
        }
        if (n) std::memcpy(p, value.data(), n);
        this->commit(p + n);
    }

    void writeBytes(const uint8_t* data, size_t n, uint8_t tag) {
        // Head, the element head 0x00, the length as an int32 field with tag 0 (at most 5 bytes).
        uint8_t* p = putHead(this->prepare(headSize(tag) + 6 + n), analyticskpf::kHyxSimpleList, tag);
        *p++ = 0x00;
        this->commit(p);
        writeInt32(static_cast<int32_t>(n), 0);
        p = this->prepare(n);
        if (n) std::memcpy(p, data, n);
        this->commit(p + n);
    }
    void writeBytes(const Bytes& value, uint8_t tag) { writeBytes(value.data(), value.size(), tag); }

    void writeStringMap(const std::map<std::string, std::string>& value, uint8_t tag) {
        writeHead(analyticskpf::kHyxMap, tag);
        writeInt32(static_cast<int32_t>(value.size()), 0);
        for (const auto& [key, text] : value) {
            writeString(key, 0);
            writeString(text, 1);
        }
    }

    void writeIntBytesMap(const std::map<int32_t, Bytes>& value, uint8_t tag) {
        writeHead(analyticskpf::kHyxMap, tag);
        writeInt32(static_cast<int32_t>(value.size()), 0);
        for (const auto& [key, bytes] : value) {
            writeInt32(key, 0);
            writeBytes(bytes, 1);
        }
    }

    void writeAttributeMap(const std::map<std::string, std::map<std::string, Bytes>>& value, uint8_t tag) {
        writeHead(analyticskpf::kHyxMap, tag);
        writeInt32(static_cast<int32_t>(value.size()), 0);
        for (const auto& [name, types] : value) {
            writeString(name, 0);
            writeHead(analyticskpf::kHyxMap, 1);
            writeInt32(static_cast<int32_t>(types.size()), 0);
            for (const auto& [type, bytes] : types) {
                writeString(type, 0);
                writeBytes(bytes, 1);
            }
        }
    }

    void writeStringList(const std::vector<std::string>& value, uint8_t tag) {
        writeHead(analyticskpf::kHyxList, tag);
        writeInt32(static_cast<int32_t>(value.size()), 0);
        for (const auto& text : value) writeString(text, 0);
    }

    template <class T>
    void writeStruct(const T& record, uint8_t tag) {
        writeHead(analyticskpf::kHyxStructBegin, tag);
        record.writeTo(*this);
        writeHead(analyticskpf::kHyxStructEnd, 0);
    }

    template <class T>
    void writeStructList(const std::vector<T>& records, uint8_t tag) {
        writeHead(analyticskpf::kHyxList, tag);
        writeInt32(static_cast<int32_t>(records.size()), 0);
        for (const auto& record : records) writeStruct(record, 0);
    }

private:
    static size_t headSize(uint8_t tag) { return tag < 15 ? 1 : 2; }
    static uint8_t* putHead(uint8_t* p, uint8_t type, uint8_t tag) {
        if (tag < 15) {
            *p++ = static_cast<uint8_t>(tag << 4 | type);
        } else {
            *p++ = static_cast<uint8_t>(0xF0 | type);
            *p++ = tag;
        }
        return p;
    }
    static uint8_t* putBig(uint8_t* p, uint16_t v) {
        v = __builtin_bswap16(v);
        std::memcpy(p, &v, 2);
        return p + 2;
    }
    static uint8_t* putBig(uint8_t* p, uint32_t v) {
        v = __builtin_bswap32(v);
        std::memcpy(p, &v, 4);
        return p + 4;
    }
    static uint8_t* putBig(uint8_t* p, uint64_t v) {
        v = __builtin_bswap64(v);
        std::memcpy(p, &v, 8);
        return p + 8;
    }
};

template <class Reader>
class HyxInputStream : public Reader {
public:
    using Bytes = analyticskpf::Bytes;

    HyxInputStream() = default;
    HyxInputStream(const void* data, size_t length) { this->setBuffer(data, length); }

    // Reads the head at the position without moving it; returns its size (1 or 2).
    size_t peekHead(uint8_t& type, uint8_t& tag) const {
        uint8_t first;
        peekBuf(&first, 1, 0);
        type = first & 0x0F;
        tag = first >> 4;
        if (tag == 15) {
            peekBuf(&tag, 1, 1);
            return 2;
        }
        return 1;
    }

    // Copies n bytes from position + offset without moving the position.
    void peekBuf(void* destination, size_t n, size_t offset) const {
        checkAvailable(n, offset);
        if (n) std::memcpy(destination, this->buffer_ + this->position_ + offset, n);
    }

    // Whether a field with `tag` stands at the position after passing every lower tag. Stops at
    // the first head whose tag is `tag` or higher, or at a struct end; the head is not consumed.
    // A struct end written as 0x0B carries tag 0, so a search for tag 0 that meets it succeeds and
    // the read that follows reports a type mismatch on type 11: peers depend on that text.
    // Decode errors while searching count as "not found".
    bool findTag(uint8_t tag) {
        for (;;) {
            // Running off the end is the common way a search fails; answer it without an exception.
            if (this->position_ >= this->length_) return false;
            const uint8_t first = this->buffer_[this->position_];
            const uint8_t type = first & 0x0F;
            uint8_t found = first >> 4;
            size_t size = 1;
            if (found == 15) {
                if (this->length_ - this->position_ < 2) return false;
                found = this->buffer_[this->position_ + 1];
                size = 2;
            }
            if (found >= tag || type == analyticskpf::kHyxStructEnd) return found == tag;
            this->position_ += size;
            try {
                skipField(type, 0);
            } catch (const analyticskpf::HyxDecodeException&) {
                return false;
            }
        }
    }

    // Moves past one value of `type` (its head already passed).
    void skipField(uint8_t type) { skipField(type, 0); }

    // Moves past the rest of the current struct, its struct end included.
    void skipStruct() { skipStruct(0); }

    void readChar(int8_t& value, uint8_t tag, bool required) {
        if (!findTag(tag)) {
            if (required) analyticskpf::throwDecode("require field not exist, tag: %d.", tag);
            return;
        }
        const uint8_t type = passHead();
        switch (type) {
            case analyticskpf::kHyxZero: value = 0; break;
            case analyticskpf::kHyxChar: value = static_cast<int8_t>(take<uint8_t>()); break;
            default: mismatch("Char", tag, type);
        }
    }

    // A bool travels as a char; an absent optional field leaves `value` as it was.
    void readBool(bool& value, uint8_t tag, bool required) {
        int8_t c = value ? 1 : 0;
        readChar(c, tag, required);
        value = c != 0;
    }

    void readShort(int16_t& value, uint8_t tag, bool required) {
        if (!findOrThrow(tag, required)) return;
        const uint8_t type = passHead();
        switch (type) {
            case analyticskpf::kHyxZero: value = 0; break;
            case analyticskpf::kHyxChar: value = static_cast<int8_t>(take<uint8_t>()); break;
            case analyticskpf::kHyxShort: value = static_cast<int16_t>(take<uint16_t>()); break;
            default: mismatch("Short", tag, type);
        }
    }

    void readInt32(int32_t& value, uint8_t tag, bool required) {
        if (!findOrThrow(tag, required)) return;
        const uint8_t type = passHead();
        switch (type) {
            case analyticskpf::kHyxZero: value = 0; break;
            case analyticskpf::kHyxChar: value = static_cast<int8_t>(take<uint8_t>()); break;
            case analyticskpf::kHyxShort: value = static_cast<int16_t>(take<uint16_t>()); break;
            case analyticskpf::kHyxInt32: value = static_cast<int32_t>(take<uint32_t>()); break;
            default: mismatch("Int32", tag, type);
        }
    }

    void readInt64(int64_t& value, uint8_t tag, bool required) {
        if (!findOrThrow(tag, required)) return;
        const uint8_t type = passHead();
        switch (type) {
            case analyticskpf::kHyxZero: value = 0; break;
            case analyticskpf::kHyxChar: value = static_cast<int8_t>(take<uint8_t>()); break;
            case analyticskpf::kHyxShort: value = static_cast<int16_t>(take<uint16_t>()); break;
            case analyticskpf::kHyxInt32: value = static_cast<int32_t>(take<uint32_t>()); break;
            case analyticskpf::kHyxInt64: value = static_cast<int64_t>(take<uint64_t>()); break;
            default: mismatch("Int64", tag, type);
        }
    }

    void readString(std::string& value, uint8_t tag, bool required) {
        if (!findOrThrow(tag, required)) return;
        const uint8_t type = passHead();
        size_t n;
        if (type == analyticskpf::kHyxString1) {
            n = take<uint8_t>();
        } else if (type == analyticskpf::kHyxString4) {
            const uint32_t length = take<uint32_t>();
            if (length > analyticskpf::kHyxMaxStringLength)
                analyticskpf::throwDecode("invalid string size, tag: %d, size: %d", tag,
                                          static_cast<int32_t>(length));
            n = length;
        } else {
            mismatch("string", tag, type);
        }
        checkAvailable(n, 0);
        value.assign(reinterpret_cast<const char*>(this->buffer_ + this->position_), n);
        this->position_ += n;
    }

    void readBytes(Bytes& value, uint8_t tag, bool required) {
        if (!findOrThrow(tag, required)) return;
        const uint8_t type = passHead();
        if (type == analyticskpf::kHyxSimpleList) {
            uint8_t elementType, elementTag;
            this->skip(peekHead(elementType, elementTag));
            if (elementType != analyticskpf::kHyxChar)
                analyticskpf::throwDecode("type mismatch, tag: %d, type: %d, %d", tag, 13, elementType);
            int32_t n = 0;
            readInt32(n, 0, true);
            if (n < 0) analyticskpf::throwDecode("invalid size, tag: %d, type: %d, %d, size: %d", tag, 13, 0, n);
            checkAvailable(static_cast<size_t>(n), 0);
            const uint8_t* from = this->buffer_ + this->position_;
            value.assign(from, from + n);
            this->position_ += static_cast<size_t>(n);
        } else if (type == analyticskpf::kHyxList) {
            const int32_t n = readListCount(tag, 1);
            value.resize(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                int8_t c = 0;
                readChar(c, 0, true);
                value[static_cast<size_t>(i)] = static_cast<uint8_t>(c);
            }
        } else {
            analyticskpf::throwDecode("type mismatch, tag: %d, type: %d", tag, type);
        }
    }

    void readStringMap(std::map<std::string, std::string>& value, uint8_t tag, bool required) {
        readMap(value, tag, required);
    }
    void readIntBytesMap(std::map<int32_t, Bytes>& value, uint8_t tag, bool required) {
        readMap(value, tag, required);
    }
    void readAttributeMap(std::map<std::string, std::map<std::string, Bytes>>& value, uint8_t tag, bool required) {
        readMap(value, tag, required);
    }

    void readStringList(std::vector<std::string>& value, uint8_t tag, bool required) {
        readList(value, tag, required);
    }

    template <class T>
    void readStruct(T& record, uint8_t tag, bool required) {
        if (!findOrThrow(tag, required)) return;
        const uint8_t type = passHead();
        if (type != analyticskpf::kHyxStructBegin) mismatch("struct", tag, type);
        record.readFrom(*this);
        skipStruct(0);
    }

    template <class T>
    void readStructList(std::vector<T>& records, uint8_t tag, bool required) {
        readList(records, tag, required);
    }

private:
    [[noreturn]] [[gnu::cold]] static void mismatch(const char* kind, uint8_t tag, uint8_t type) {
        analyticskpf::throwDecode("read '%s' type mismatch, tag: %d, get type: %d.", kind, tag, type);
    }

    bool findOrThrow(uint8_t tag, bool required) {
        if (findTag(tag)) return true;
        if (required) analyticskpf::throwDecode("require field not exist, tag: %d", tag);
        return false;
    }

    void checkAvailable(size_t n, size_t offset) const {
        if (this->position_ > this->length_ || offset > this->length_ - this->position_ ||
            n > this->length_ - this->position_ - offset)
            this->overflowPeek();
    }

    // Passes the head that findTag has just found (both of its bytes are known to be there).
    uint8_t passHead() {
        const uint8_t first = this->buffer_[this->position_];
        this->position_ += (first >> 4) == 15 ? 2 : 1;
        return first & 0x0F;
    }

    template <class U>
    U take() {
        U v;
        peekBuf(&v, sizeof v, 0);
        this->position_ += sizeof v;
        if constexpr (sizeof(U) == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof(U) == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof(U) == 8) v = __builtin_bswap64(v);
        return v;
    }

    // Moves past a value without comparing with the length: a move past the end is caught by
    // the next peekBuf, which every later read goes through.
    void move(size_t n) { this->position_ += n; }

    void skipOneField(int depth) {
        uint8_t type, tag;
        this->skip(peekHead(type, tag));
        skipField(type, depth);
    }

    void skipStruct(int depth) {
        for (;;) {
            uint8_t type, tag;
            this->skip(peekHead(type, tag));
            skipField(type, depth);
            if (type == analyticskpf::kHyxStructEnd) return;
        }
    }

    void skipField(uint8_t type, int depth) {
        switch (type) {
            case analyticskpf::kHyxChar: move(1); return;
            case analyticskpf::kHyxShort: move(2); return;
            case analyticskpf::kHyxInt32:
            case analyticskpf::kHyxFloat: move(4); return;
            case analyticskpf::kHyxInt64:
            case analyticskpf::kHyxDouble: move(8); return;
            case analyticskpf::kHyxString1: {
                uint8_t n;
                peekBuf(&n, 1, 0);
                move(1 + size_t{n});
                return;
            }
            case analyticskpf::kHyxString4: {
                const uint32_t n = take<uint32_t>();
                move(n);
                return;
            }
            case analyticskpf::kHyxMap:
            case analyticskpf::kHyxList: {
                if (depth >= analyticskpf::kHyxMaxSkipDepth) tooDeep(type);
                int32_t n = 0;
                readInt32(n, 0, true);
                const int64_t fields = type == analyticskpf::kHyxMap ? int64_t{n} * 2 : n;
                // Every field takes at least its head byte, so a huge count ends at the data's end.
                for (int64_t i = 0; i < fields; ++i) skipOneField(depth + 1);
                return;
            }
            case analyticskpf::kHyxStructBegin:
                if (depth >= analyticskpf::kHyxMaxSkipDepth) tooDeep(type);
                skipStruct(depth + 1);
                return;
            case analyticskpf::kHyxStructEnd:
            case analyticskpf::kHyxZero: return;
            case analyticskpf::kHyxSimpleList: {
                uint8_t elementType, elementTag;
                this->skip(peekHead(elementType, elementTag));
                if (elementType != analyticskpf::kHyxChar)
                    analyticskpf::throwDecode("skipField with invalid type, type value: %d, %d.", 13, elementType);
                int32_t n = 0;
                readInt32(n, 0, true);
                if (n < 0) analyticskpf::throwDecode("skipField with invalid size, type value: %d, size: %d.", 13, n);
                move(static_cast<size_t>(n));
                return;
            }
            default: analyticskpf::throwDecode("skipField with invalid type, type value:%d.", type);
        }
    }

    [[noreturn]] [[gnu::cold]] static void tooDeep(uint8_t type) {
        analyticskpf::throwDecode("skipField nested too deep, type value: %d, depth: %d.", type,
                                  analyticskpf::kHyxMaxSkipDepth);
    }

    // Reads a list's count (required int32, tag 0) and checks it: negative counts are invalid, and
    // so are counts that the remaining bytes cannot hold at `minElementSize` bytes per element.
    int32_t readListCount(uint8_t tag, size_t minElementSize) {
        int32_t n = 0;
        readInt32(n, 0, true);
        if (n < 0 || static_cast<size_t>(n) > this->remaining() / minElementSize)
            analyticskpf::throwDecode("invalid size, tag: %d, type: %d, size: %d", tag, 9, n);
        return n;
    }

    // Element readers used by the generic map and list readers.
    void readElement(std::string& v, uint8_t tag) { readString(v, tag, true); }
    void readElement(int32_t& v, uint8_t tag) { readInt32(v, tag, true); }
    void readElement(Bytes& v, uint8_t tag) { readBytes(v, tag, true); }
    template <class K, class V>
    void readElement(std::map<K, V>& v, uint8_t tag) { readMap(v, tag, true); }
    template <class T>
    void readElement(T& v, uint8_t tag) { readStruct(v, tag, true); }

    // Keys as fields with tag 0, values with tag 1. A repeated key keeps its first value.
    template <class K, class V>
    void readMap(std::map<K, V>& value, uint8_t tag, bool required) {
        if (!findOrThrow(tag, required)) return;
        const uint8_t type = passHead();
        if (type != analyticskpf::kHyxMap) mismatch("map", tag, type);
        int32_t n = 0;
        readInt32(n, 0, true);
        // An entry is at least a key head and a value head.
        if (n < 0 || static_cast<size_t>(n) > this->remaining() / 2)
            analyticskpf::throwDecode("invalid map, tag: %d, size: %d", tag, n);
        value.clear();
        K key{};
        V element{};
        for (int32_t i = 0; i < n; ++i) {
            readElement(key, 0);
            readElement(element, 1);
            value.try_emplace(value.end(), std::move(key), std::move(element));
        }
    }

    // Elements as fields with tag 0. The target takes the wire's count: existing elements are
    // kept and read over, new ones are default-constructed as they are reached, so storage
    // follows the elements actually present rather than the count.
    template <class T>
    void readList(std::vector<T>& value, uint8_t tag, bool required) {
        if (!findOrThrow(tag, required)) return;
        const uint8_t type = passHead();
        if (type != analyticskpf::kHyxList) mismatch("vector", tag, type);
        // A string or struct element is at least two bytes.
        const size_t n = static_cast<size_t>(readListCount(tag, 2));
        if (n <= value.size()) {
            value.resize(n);
        } else {
            value.reserve(std::min(n, std::max<size_t>(1, this->remaining() / sizeof(T))));
        }
        for (size_t i = 0; i < n; ++i) {
            if (i == value.size()) value.emplace_back();
            readElement(value[i], 0);
        }
    }
};

namespace analyticskpf {

// The one instantiation of the streams that this system uses.
using HyxWriter = HyxOutputStream<BufferWriter>;
using HyxReader = HyxInputStream<BufferReader>;

// A record written as a top-level body: its fields alone, no struct head or end.
template <class T>
Bytes encodeBody(const T& record) {
    HyxWriter os;
    record.writeTo(os);
    return os.bytes();
}

// Reads a top-level body into `record` (whose readFrom resets the fields it defines).
template <class T>
void decodeBody(T& record, const void* data, size_t length) {
    HyxReader is(data, length);
    record.readFrom(is);
}

}  // namespace analyticskpf
