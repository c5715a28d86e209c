#pragma once

// The Obn request envelope and its attribute map.
//
// A packet is a 4-byte big-endian total length (prefix included) followed by the envelope's
// fields, tags 1 to 10, as a bare field sequence. The envelope's `buffer` holds the attribute map
// written as one map field with tag 0: attribute name -> (type name -> encoded record), each
// record stored as a struct field with tag 0. Record types used with put/get provide
// `static std::string_view typeName()`, `writeTo` and `readFrom`.
//
// Errors: stream errors are analyticskpf::HyxDecodeException; empty names, short packets and
// failed lookups are std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "codec/hyx/HyxStream.h"

struct ObnEnvelope {
    int16_t version = 2;
    int8_t packetType = 0;
    int32_t messageType = 0;
    int32_t requestId = 0;
    std::string ServantName;
    std::string FuncName;
    analyticskpf::Bytes buffer;
    int32_t timeout = 0;
    std::map<std::string, std::string> context;
    std::map<std::string, std::string> status;

    // Fields with tags 1 to 10, bare (no struct head or end).
    void write(HyxOutputStream<analyticskpf::BufferWriter>& os) const;
    // Required: version, requestId, ServantName, FuncName, buffer. Absent optional fields keep
    // the values the envelope already had.
    void read(HyxInputStream<analyticskpf::BufferReader>& is);
};

class UniAttribute {
public:
    using TypeMap = std::map<std::string, analyticskpf::Bytes>;
    using Data = std::map<std::string, TypeMap>;

    // Stores `record` under (name, T::typeName()), replacing an entry with the same two keys.
    template <class T>
    void put(const std::string& name, const T& record) {
        scratchOut_.setLength(0);
        scratchOut_.writeStruct(record, 0);
        analyticskpf::Bytes& stored = data_[name][std::string(T::typeName())];
        stored.assign(scratchOut_.data(), scratchOut_.data() + scratchOut_.length());
    }

    // Decodes the record stored under (name, T::typeName()). When that type name is absent but
    // the smallest type name stored under `name` contains "?", that entry is decoded instead.
    template <class T>
    T get(const std::string& name) {
        const analyticskpf::Bytes& stored = lookup(name, T::typeName());
        scratchIn_.setBuffer(stored.data(), stored.size());
        T record;
        scratchIn_.readStruct(record, 0, true);
        return record;
    }

    const Data& attributes() const { return data_; }

protected:
    Data data_;

private:
    const analyticskpf::Bytes& lookup(const std::string& name, std::string_view type) const;

    HyxOutputStream<analyticskpf::BufferWriter> scratchOut_;
    HyxInputStream<analyticskpf::BufferReader> scratchIn_;
};

class ObnPacket : public ObnEnvelope, public UniAttribute {
public:
    // Replaces `out` with the packet bytes. Throws std::runtime_error "ServantName must not be
    // empty" / "FuncName must not be empty" before writing anything.
    void encode(analyticskpf::Bytes& out);

    // Fills the header fields and replaces the attribute map. The length prefix is skipped, never
    // compared: peers send packets whose prefix is wrong, and they decode as if it were right.
    void decode(const uint8_t* data, size_t length);
    void decode(const analyticskpf::Bytes& bytes) { decode(bytes.data(), bytes.size()); }

private:
    HyxOutputStream<analyticskpf::BufferWriter> out_;
    HyxInputStream<analyticskpf::BufferReader> in_;
};
