// The phone's side in the control server's tests: a bare TCP client and a reader of control frames
// written here from the wire layout, independent of the server's own codec.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/net/TcpSocket.h"
#include "platform/runtime/DispatchQueue.h"

namespace controltest {

using platform::Data;

// Reads four bytes, highest first: 12 34 56 78 gives 0x12345678. The range is not checked here, so
// the caller must know that at + 3 lies inside d.
inline uint32_t be32(const Data& d, size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// Bytes from space-separated tokens: hexadecimal ("12345678", "AABB") or, after a quote, text
// ("'__TO__" is the six letters).
inline Data wire(std::initializer_list<std::string> pieces) {
    Data out;
    for (const auto& piece : pieces) {
        size_t at = 0;
        while (at < piece.size()) {
            if (piece[at] == ' ') {
                ++at;
                continue;
            }
            // With no further space find returns npos, and min turns that into the end of the
            // piece.
            const size_t end = std::min(piece.find(' ', at), piece.size());
            const std::string token = piece.substr(at, end - at);
            at = end;
            if (token[0] == '\'') {
                out.insert(out.end(), token.begin() + 1, token.end());
                continue;
            }
            for (size_t i = 0; i + 1 < token.size(); i += 2) {
                out.push_back(static_cast<uint8_t>(std::stoi(token.substr(i, 2), nullptr, 16)));
            }
        }
    }
    return out;
}

inline Data u32(uint32_t v) {
    return Data{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v)};
}
inline Data operator+(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Data text(const std::string& s) { return Data(s.begin(), s.end()); }

// A record as the phone writes it: type, key length, key, data length, data.
inline Data record(uint32_t type, const std::string& key, const Data& data) {
    // Both lengths count bytes of their own field alone: the key "data" with 3 bytes of data gives
    // 4 + 4 + 4 + 4 + 3 = 19 bytes.
    return u32(type) + u32(static_cast<uint32_t>(key.size())) + text(key) +
           u32(static_cast<uint32_t>(data.size())) + data;
}

// A frame as the phone writes it (what 0xFFFFFFF3 unless given), length computed from the records.
inline Data frame(uint32_t argument1, uint32_t argument2, const std::vector<Data>& records,
                  uint32_t what = 0xFFFFFFF3, uint32_t version = 0x00010000) {
    Data body;
    for (const auto& r : records) body = body + r;
    // The length covers only what follows it: 12 bytes for what and the two arguments, then the
    // records. A frame without records has length 12 and takes 24 bytes in all; cutFrames relies
    // on the same rule.
    return u32(0x12345678) + u32(version) + u32(static_cast<uint32_t>(12 + body.size())) + u32(what) +
           u32(argument1) + u32(argument2) + body;
}

// The phone's module message: "__TO__" host:module, "__FROM__" x:module, optional "data" bytes.
inline Data moduleMessage(const std::string& module, uint32_t argument1, uint32_t argument2,
                          std::optional<Data> data) {
    std::vector<Data> records{record(1, "__TO__", text("127.0.0.1:" + module)),
                              record(1, "__FROM__", text("x:" + module))};
    // No data and empty data differ on the wire: nullopt writes no record, an empty Data writes
    // one of length 0.
    if (data) records.push_back(record(2, "data", *data));
    return frame(argument1, argument2, records);
}

struct WireRecord {
    uint32_t type = 0;
    Data data;
    std::string text() const { return std::string(data.begin(), data.end()); }
};

struct WireFrame {
    uint32_t magic = 0, version = 0, length = 0, what = 0, argument1 = 0, argument2 = 0;
    std::map<std::string, WireRecord> records;
    Data argument2Bytes() const { return u32(argument2); }
    std::string module() const {
        auto it = records.find("__FROM__");
        if (it == records.end()) return {};
        const std::string from = it->second.text();
        // The name starts after the last colon, so "x:album" gives "album". Without a colon rfind
        // returns npos, npos + 1 wraps to 0, and the whole text is the name.
        return from.substr(from.rfind(':') + 1);
    }
    std::optional<platform::Value> json() const {
        auto it = records.find("data");
        if (it == records.end()) return std::nullopt;
        return platform::Value::fromJSON(it->second.text());
    }
};

// Frames back to back from the start of `stream` (no garbage expected); stops at a partial frame.
inline std::vector<WireFrame> cutFrames(const Data& stream) {
    std::vector<WireFrame> out;
    size_t at = 0;
    // 24 bytes are the six header fields. The subtraction cannot wrap, because at only moves to
    // the end of a frame found to lie within the stream.
    while (stream.size() - at >= 24) {
        WireFrame f;
        f.magic = be32(stream, at);
        f.version = be32(stream, at + 4);
        f.length = be32(stream, at + 8);
        // Widened to size_t before the addition, so that with a 64-bit size_t a length near the
        // 32-bit limit cannot wrap and pass for a short frame.
        if (stream.size() - at < size_t{f.length} + 12) break;
        f.what = be32(stream, at + 12);
        f.argument1 = be32(stream, at + 16);
        f.argument2 = be32(stream, at + 20);
        size_t r = at + 24;
        const size_t end = at + 12 + f.length;
        // 12 bytes are the smallest record, its three numbers with an empty key and no data; a
        // shorter rest of the frame is skipped.
        while (r + 12 <= end) {
            WireRecord rec;
            rec.type = be32(stream, r);
            const uint32_t keyLength = be32(stream, r + 4);
            const std::string key(stream.begin() + static_cast<std::ptrdiff_t>(r + 8),
                                  stream.begin() + static_cast<std::ptrdiff_t>(r + 8 + keyLength));
            // The key lies between the two lengths, so with a key of 4 bytes the data length is at
            // r + 12 and the data at r + 16.
            const uint32_t dataLength = be32(stream, r + 8 + keyLength);
            const size_t dataAt = r + 12 + keyLength;
            rec.data.assign(stream.begin() + static_cast<std::ptrdiff_t>(dataAt),
                            stream.begin() + static_cast<std::ptrdiff_t>(dataAt + dataLength));
            // A repeated key keeps its last record, and the map sorts by key, so the order on the
            // wire is lost.
            f.records[key] = rec;
            r = dataAt + dataLength;
        }
        out.push_back(std::move(f));
        at = end;
    }
    return out;
}

// A phone's control connection; callbacks run on the main queue (the test thread while it pumps).
class Phone : public platform::TcpSocketDelegate, public std::enable_shared_from_this<Phone> {
public:
    // Returns before the outcome is known: the test pumps the main queue until connected or
    // disconnected is set.
    static std::shared_ptr<Phone> connect(uint16_t port, const std::string& host = "127.0.0.1") {
        auto phone = std::shared_ptr<Phone>(new Phone);
        phone->socket = platform::TcpSocket::create(phone, platform::DispatchQueue::main());
        phone->socket->connectToHost(host, port, 5.0);
        return phone;
    }
    ~Phone() override {
        // Cleared first, so that the disconnect cannot call back into an object being destroyed.
        socket->setDelegate({});
        socket->disconnect();
    }
    void send(const Data& bytes) { socket->writeData(bytes, -1, 0); }
    // Parses from the first byte received each time, so earlier frames appear again and a partial
    // one appears once its rest has arrived.
    std::vector<WireFrame> frames() const { return cutFrames(bytes); }

    void socketDidConnect(platform::TcpSocket& s, const std::string&, uint16_t) override {
        connected = true;
        s.readData(-1, 0);
    }
    void socketDidReadData(platform::TcpSocket& s, const Data& data, long) override {
        // TCP keeps no frame boundaries: one read may hold half a frame or several, so the bytes
        // are only gathered here and cutFrames divides them.
        bytes.insert(bytes.end(), data.begin(), data.end());
        // Each read asks for the next; without this, bytes would stop growing after the first.
        s.readData(-1, 0);
    }
    void socketDidDisconnect(platform::TcpSocket&, const std::optional<platform::Error>& e) override {
        disconnected = true;
        error = e;
    }

    std::shared_ptr<platform::TcpSocket> socket;
    Data bytes;
    bool connected = false;
    bool disconnected = false;
    std::optional<platform::Error> error;

private:
    Phone() = default;
};

}  // namespace controltest
