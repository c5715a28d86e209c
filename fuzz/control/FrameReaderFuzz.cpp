// Fuzz target for the control-frame reader: the reader step, the frame and record decoders and the
// buffering frame reader.
//
// The first input byte picks the mode. Raw mode takes the rest as the received byte stream. Recipe
// mode reads the rest as a list of instructions that append well-formed frames, frame heads with
// hostile versions and lengths, bare magics and garbage, so that the deterministic driver of
// ordinary builds reaches past the magic too.
//
// Each stream is cut four ways: in one piece, in chunks whose sizes come from the input (appended,
// and read in place), and with the plain reference loop (run the step on the whole buffer, erase
// what it says from the front). All four must give the same frames; any difference, crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/DefaultTCP/DefaultTCPFrameReader.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"

using quendle::DefaultTCPFrameReader;
using quendle::DefaultTCPMessage;
using Bytes = std::vector<uint8_t>;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word() {
        return uint32_t(byte()) << 24 | uint32_t(byte()) << 16 | uint32_t(byte()) << 8 | byte();
    }
    Bytes take(size_t n) {
        Bytes out;
        while (n-- > 0 && !empty()) out.push_back(byte());
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void appendWord(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

Bytes recipe(Input& in) {
    Bytes stream;
    while (!in.empty() && stream.size() < 1 << 16) {
        switch (in.byte() % 5) {
            case 0: {  // a frame from the writer with a few records
                DefaultTCPMessage m;
                m.setWhat(in.word());
                m.setArgument2(in.word());
                for (int records = in.byte() % 4; records > 0; --records) {
                    const Bytes key = in.take(in.byte() % 9);
                    const Bytes value = in.take(in.byte() % 64);
                    m.putMessageAppendedDataWithType(in.byte() % 7, std::string(value.begin(), value.end()),
                                                     std::string(key.begin(), key.end()));
                }
                const Bytes frame = m.dataValue();
                stream.insert(stream.end(), frame.begin(), frame.end());
                break;
            }
            case 1: {  // a head with a hostile version or length, then some body
                appendWord(stream, DefaultTCPMessage::kMagic);
                appendWord(stream, in.byte() % 4 == 0 ? in.word() : DefaultTCPMessage::kVersion);
                const uint8_t pick = in.byte() % 4;
                appendWord(stream, pick == 0 ? in.byte() % 16 : pick == 1 ? in.word() : 12 + in.byte());
                const Bytes body = in.take(in.byte());
                stream.insert(stream.end(), body.begin(), body.end());
                break;
            }
            case 2:  // a bare magic
                appendWord(stream, DefaultTCPMessage::kMagic);
                break;
            default: {  // garbage
                const Bytes g = in.take(1 + in.byte() % 32);
                stream.insert(stream.end(), g.begin(), g.end());
                break;
            }
        }
    }
    return stream;
}

std::vector<Bytes> readWhole(const Bytes& stream) {
    DefaultTCPFrameReader reader;
    reader.append(stream);
    std::vector<Bytes> frames;
    while (auto m = reader.nextMessage()) frames.push_back(m->dataValue());
    if (reader.bufferedSize() > stream.size()) std::abort();
    return frames;
}

// Chunk sizes from the seed; each chunk appended and drained, or read in place.
std::vector<Bytes> readChunked(const Bytes& stream, uint32_t seed, bool inPlace) {
    DefaultTCPFrameReader reader;
    std::vector<Bytes> frames;
    for (size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(stream.size() - at, 1 + (seed >> 16) % 97);
        const quendle::wire::Bytes chunk = quendle::wire::Bytes(stream).subspan(at, n);
        at += n;
        if (inPlace) {
            reader.read(chunk, [&](const quendle::DefaultTCPFrameView& frame) {
                frames.push_back(frame.message().dataValue());
            });
            if (reader.bufferedSize() > stream.size()) std::abort();
        } else {
            reader.append(chunk);
            while (auto m = reader.nextMessage()) frames.push_back(m->dataValue());
        }
    }
    return frames;
}

std::vector<Bytes> readReference(Bytes buffer) {
    std::vector<Bytes> frames;
    while (!buffer.empty()) {
        std::optional<DefaultTCPMessage> m;
        const size_t removed = DefaultTCPMessage::parseData(buffer, &m);
        if (removed > buffer.size()) std::abort();
        if (m) frames.push_back(m->dataValue());
        if (removed == 0) break;
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(removed));
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quendle::wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in(data + 1, size - 1);
    const Bytes stream = data[0] % 2 == 0 ? in.take(size) : recipe(in);

    // Every decoder on the raw bytes.
    (void)DefaultTCPMessage::dataLengthWithData(stream);
    if (auto m = DefaultTCPMessage::withData(stream)) (void)m->description();
    (void)quendle::DefaultTCPMessageAppendedData::isValidData(stream);

    const auto whole = readWhole(stream);
    if (readChunked(stream, data[0], false) != whole) std::abort();
    if (readChunked(stream, data[0], true) != whole) std::abort();
    if (readReference(stream) != whole) std::abort();
    return 0;
}
