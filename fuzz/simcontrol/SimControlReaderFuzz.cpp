// The simulated box's frame reader, fed in two pieces, and its readers of the frames' contents:
// module names, settings texts, Wi-Fi JSON and the phone's byte messages.
#include <cstddef>
#include <cstdint>

#include "platform/core/Value.h"
#include "sim/boxcontrol/ByteMessage.h"
#include "sim/boxcontrol/ControlFrame.h"
#include "sim/boxcontrol/SettingRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sim::control;
    FrameReader reader;
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    for (auto [from, to] : {std::pair<size_t, size_t>{0, cut}, {cut, size}}) {
        reader.append(data + from, to - from);
        while (auto event = reader.next()) {
            if (event->kind != ReaderEvent::Kind::Frame) continue;
            const Frame& frame = event->frame;
            (void)frame.moduleName();
            if (const Record* record = frame.record(kKeyData)) {
                (void)SettingRequest::parse(frame.argument1, record->dataText());
                (void)platform::Value::fromJSON(record->dataText());
                (void)decodePhoneMessage(record->data);
            }
        }
    }
    // The contents alone, as they may come inside any frame.
    const Bytes whole(data, data + size);
    (void)decodePhoneMessage(whole);
    (void)SettingRequest::parse(0, std::string(whole.begin(), whole.end()));
    (void)Frame::decode(data, size);
    return 0;
}
