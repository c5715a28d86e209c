/*
 * Frames one call as a 4-byte big-endian length and an envelope body whose field 7 holds a
 * separately encoded attribute map. Encoding works from the inside out, the map into buffer and
 * then the envelope around it; decoding unwraps in the opposite order. Both directions overwrite
 * buffer and reuse the packet's own streams.
 */
#include "codec/hyx/Obn.h"

#include <stdexcept>

void ObnEnvelope::write(HyxOutputStream<analyticskpf::BufferWriter>& os) const {
    os.writeShort(version, 1);
    os.writeChar(packetType, 2);
    os.writeInt32(messageType, 3);
    os.writeInt32(requestId, 4);
    os.writeString(ServantName, 5);
    os.writeString(FuncName, 6);
    os.writeBytes(buffer, 7);
    os.writeInt32(timeout, 8);
    os.writeStringMap(context, 9);
    os.writeStringMap(status, 10);
}

void ObnEnvelope::read(HyxInputStream<analyticskpf::BufferReader>& is) {
    is.readShort(version, 1, true);
    is.readChar(packetType, 2, false);
    is.readInt32(messageType, 3, false);
    is.readInt32(requestId, 4, true);
    is.readString(ServantName, 5, true);
    is.readString(FuncName, 6, true);
    is.readBytes(buffer, 7, true);
    is.readInt32(timeout, 8, false);
    is.readStringMap(context, 9, false);
    is.readStringMap(status, 10, false);
}

// The result refers into data_, so it is valid only while that entry stays there.
const analyticskpf::Bytes& UniAttribute::lookup(const std::string& name, std::string_view type) const {
    const auto entry = data_.find(name);
    if (entry == data_.end()) {
        throw std::runtime_error("UniAttribute not found key:" + name + ",type:" + std::string(type));
    }
    const TypeMap& types = entry->second;
    auto found = types.find(std::string(type));
    // Without an exact match, a first entry whose type name contains '?' answers for whatever type
    // was asked.
    if (found == types.end() && !types.empty() && types.begin()->first.find('?') != std::string::npos) {
        found = types.begin();
    }
    if (found == types.end()) {
        std::string text = "UniAttribute type match fail,key:" + name + ",type:" + std::string(type) + ",";
        if (!types.empty()) text += "may be:" + types.begin()->first;
        throw std::runtime_error(text);
    }
    return found->second;
}

void ObnPacket::encode(analyticskpf::Bytes& out) {
    out_.setLength(0);
    if (ServantName.empty()) throw std::runtime_error("ServantName must not be empty");
    if (FuncName.empty()) throw std::runtime_error("FuncName must not be empty");

    out_.writeAttributeMap(data_, 0);
    buffer.assign(out_.data(), out_.data() + out_.length());
    // The map's bytes are now copied into buffer, so the same storage can be rewound for the
    // envelope.
    out_.setLength(0);
    write(out_);

    const size_t length = out_.length();
    // The prefix counts itself: a 300-byte body gives 304, sent as 00 00 01 30.
    const uint32_t total = static_cast<uint32_t>(length + 4);
    out.resize(length + 4);
    out[0] = static_cast<uint8_t>(total >> 24);
    out[1] = static_cast<uint8_t>(total >> 16);
    out[2] = static_cast<uint8_t>(total >> 8);
    out[3] = static_cast<uint8_t>(total);
    std::memcpy(out.data() + 4, out_.data(), length);
}

void ObnPacket::decode(const uint8_t* data, size_t length) {
    if (length < 4) throw std::runtime_error("packet length too short");
    in_.setBuffer(data, length);
    in_.skip(4);
    read(in_);
    // The cursor now borrows buffer, which must stay unchanged until the map is read.
    in_.setBuffer(buffer.data(), buffer.size());
    data_.clear();
    in_.readAttributeMap(data_, 0, true);
}
