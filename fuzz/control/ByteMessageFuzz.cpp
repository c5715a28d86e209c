// Fuzz target for the byte-message readers and the Wi-Fi module's reply readers: every reader
// takes the whole input as a received byte message (or "data" record) and must neither read past
// it nor fail. The connection request's writer round-trips a text taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/DefaultTCP/ByteMessage.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quendle::wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quendle;
    const wire::Bytes bytes(data, size);

    (void)byteMessageIdentifier(bytes);
    ByteMessage head;
    head.updateWithData(bytes);
    const ConnectionResponse response(bytes);
    if (response.isComplete() && (!response.SSID() || !response.username() || !response.host())) std::abort();
    const CheckConnectionResponse check(bytes);
    (void)check.receivingTimestamp();

    // The request writer: its payload reads back as the same text.
    ConnectionRequest request(std::string(wire::asText(bytes)));
    const platform::Data written = request.dataValue();
    ByteMessageReader reader(written, ByteMessage::kHeadSize);
    if (reader.readLengthPrefixedText() != std::string(wire::asText(bytes))) std::abort();

    // The Wi-Fi module's reply readers on a frame whose "data" is the input.
    DefaultTCPMessage reply;
    reply.putByteArrayValue(bytes, "data");
    if (const auto dict = WifiConfigure::replyDictionary(reply)) {
        (void)WifiConfigure::state(*dict);
        (void)WifiConfigure::errorMessage(*dict);
        const auto& routers = WifiConfigure::routerArray(*dict);
        for (size_t i = 0; i < routers.count(); ++i) {
            (void)Router::ssid(routers[i]);
            (void)Router::macAddress(routers[i]);
        }
        (void)Router::ssid(WifiConfigure::currentRouter(*dict));
    }
    return 0;
}
