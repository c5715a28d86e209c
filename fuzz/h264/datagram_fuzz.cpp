// The receiver's datagram reader on arbitrary datagrams from the box's address (acknowledgement
// requests masked: they would re-create the sockets on every input).
#include <cstdint>
#include <memory>
#include <vector>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/VPU/UDPVideoReceiver.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"

namespace {

struct Sink : quendle::BaseVideoPreprocessorDelegate {
    size_t bytes = 0;
    void videoPreprocessor(quendle::BaseVideoPreprocessor&, const quendle::NALU& nalu) override {
        // Touch every byte the unit claims: a unit reaching past the datagram shows up under ASan.
        for (int64_t i = 0; i < nalu.size(); ++i) bytes += nalu.buffer()[i];
    }
};

// The receiver and its sink live until the program ends and are never destroyed: the receiver's
// retry timer ticks on its queue up to the end, which static destructors would not wait for.
std::shared_ptr<quendle::UDPVideoReceiver> receiver() {
    static const auto& sink = *new std::shared_ptr<Sink>(std::make_shared<Sink>());
    static const auto& made = *new std::shared_ptr<quendle::UDPVideoReceiver>([] {
        // Nothing listens on these loopback ports; nothing leaves the machine.
        quendle::AppSettings::setOverride(quendle::AppSettings::Key::VideoProducerPort, platform::Value(int64_t{1}));
        quendle::AppSettings::setOverride(quendle::AppSettings::Key::VideoHeartbeatPort, platform::Value(int64_t{9}));
        const std::string json = R"({"serialnum":"FUZZ"})";
        std::vector<uint8_t> reply;
        for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(json.size())})
            for (int shift = 24; shift >= 0; shift -= 8) reply.push_back(static_cast<uint8_t>(word >> shift));
        reply.insert(reply.end(), json.begin(), json.end());
        quendle::BroadcastResponse response(reply, std::string("Fuzz"));
        response.setHost("127.0.0.1");
        quendle::Quendle::setCurrentQuendle(std::make_shared<quendle::Quendle>(response));
        auto r = quendle::UDPVideoReceiver::create();
        r->setDelegate(sink);
        return r;
    }());
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> datagram(data, data + size);
    if (datagram.size() >= 12) datagram[8] = datagram[9] = datagram[10] = datagram[11] = 0;
    auto r = receiver();
    r->delegateQueue()->sync([&] { r->parseData(datagram, {"127.0.0.1", 1}); });
    return 0;
}
