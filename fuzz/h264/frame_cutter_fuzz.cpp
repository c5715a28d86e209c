// The TCP source's frame cutter on arbitrary bytes, read in two pieces.
#include <cstdint>
#include <memory>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/VPU/TCPVideoPreprocessor.h"

namespace {
std::shared_ptr<quendle::TCPVideoPreprocessor> source() {
    static auto made = [] {
        // No current box: the source's connect fails at once and nothing is sent anywhere.
        return quendle::TCPVideoPreprocessor::create();
    }();
    return made;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = source();
    const size_t half = size / 2;
    s->delegateQueue()->sync([&] {
        s->consumeVideoData(platform::Data(data, data + half));
        s->consumeVideoData(platform::Data(data + half, data + size));
        s->consumeVideoData(platform::Data(4, 0));  // a bad length: clears what is held
    });
    s->waitUntilDelivered();
    return 0;
}
