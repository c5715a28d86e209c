// The box's replies as the application applies them to a box model: settings replies ("SETTING"
// frames whose "data" is JSON), the Wi-Fi module's frames and the log-in module's connection
// response. The input is a list of frames the box sends; they are written as control frames, cut
// back out by the channel's frame reader and handed to what the channel hands them to:
//   - the box's settings request table (SettingsTCPManager), with a completion waiting under every
//     number whose reply changes the box, each applying the reply through the box's own appliers
//     (updateWithDeviceInfo, updateWithHDMIInfo, the volume, tuning and router-list fields);
//   - the box's handling of Wi-Fi module frames (didReadMessage);
//   - for the log-in module, the connection response applied to the box (updateWithResponse).
//
// Input: records of [kind] [selector] [length, 16-bit little-endian] [data]. kind % 4: 0 a settings
// reply (number = selector % 48, or the raw selector from 0xF0 up), 1 a Wi-Fi module frame (command
// picked from the module's codes by selector % 8, the raw selector word from 0xF0 up), 2 a frame of
// another module, 3 a log-in module connection response (the data is the byte message). Every run
// starts from a fresh box and a fresh table.
//
// Checks beyond not crashing: one-shot completions are gone once their reply came, the continuous
// scan keeps waiting, and a router-list frame leaves the box holding what the frame said (an empty
// list when it said nothing readable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Libraries/Extensions/NSDictionary+Quendle.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Wire/ByteOrder.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/DefaultTCP/ByteMessage.h"
#include "app/Models/DefaultTCP/DefaultTCPFrameReader.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+Settings.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"
#include "app/Models/DefaultTCP/SettingsTCPManager.h"
#include "platform/console/Console.h"
#include "platform/runtime/Thread.h"

namespace {

using namespace quendle;
using platform::Value;

void check(bool condition) {
    if (!condition) std::abort();
}

// The discovery reply a box model is made from.
const BroadcastResponse& discoveryReply() {
    static const BroadcastResponse* const reply = [] {
        const std::string body =
            R"({"serialnum":"QD-FUZZ","brand":"quendle","producer":"kavrin","type":3,"apName":"quendle_0001",)"
            R"("heartaddr":9977})";
        platform::Data datagram;
        for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(body.size())}) {
            wire::appendU32BE(datagram, word);
        }
        datagram.insert(datagram.end(), body.begin(), body.end());
        auto* made = new BroadcastResponse(wire::Bytes(datagram.data(), datagram.size()), std::string("Home"));
        made->setHost("127.0.0.1");
        return made;
    }();
    return *reply;
}

using Reply = std::optional<Value>;

bool succeeded(const Reply& reply) { return reply && successful(*reply); }
int64_t retInt(const Reply& reply) { return reply ? theIntegerValue((*reply)["retInt"]) : 0; }

// What the box's requests do with each reply that changes the box (Quendle+Requests).
void waitForReplies(SettingsTCPManager& table, const std::shared_ptr<Quendle>& box) {
    std::weak_ptr<Quendle> weak = box;
    const auto wait = [&](DefaultTCPSettingType type, auto apply, bool continuous = false) {
        table.writeMessageWithIdentifier(
            nullptr, type, {},
            [weak, apply](const Reply& reply) {
                const auto self = weak.lock();
                if (!self) return;
                if (!succeeded(reply)) {
                    (void)settingsReplyError(QuendleRequestErrorDomain, reply ? *reply : Value::null());
                    return;
                }
                apply(*self, *reply);
            },
            continuous);
    };
    wait(0, [](Quendle& self, const Value& reply) { self.updateWithDeviceInfo(reply); });
    wait(5, [](Quendle& self, const Value& reply) {
        self.setVideoOutputTuningMode(theBoolValue(reply["retInt"]) ? 0 : 1);
    });
    wait(11, [](Quendle& self, const Value& reply) { self.updateWithHDMIInfo(reply); });
    wait(17, [](Quendle& self, const Value& reply) {
        if (retInt(reply) >= 1) self.setVolume(static_cast<double>(retInt(reply)));
    });
    wait(19, [](Quendle& self, const Value& reply) {
        if (retInt(reply) >= 1) self.setVolumeMaximumValue(static_cast<double>(retInt(reply)));
    });
    // The scan's results keep coming and are applied whether or not "ret" says success.
    table.writeMessageWithIdentifier(
        nullptr, 31, {},
        [weak](const Reply& reply) {
            const auto self = weak.lock();
            if (!self) return;
            const Value& result = reply ? *reply : Value::null();
            self->setIsEthernet(theIntegerValue(result["isEthernet"]) == 1);
            if (self->isEthernet()) self->setNetworkState(self->networkState() | 2);
            self->setSettingsRouterList(result["wifiApList"]);
        },
        true);
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    wire::Bytes take(size_t n) {
        n = std::min(n, size_ - at_);
        const wire::Bytes out(data_ + at_, n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr uint32_t kWifiCommands[] = {
    WifiConfigure::CommandRouterListReply,   WifiConfigure::CommandConnectReply,
    WifiConfigure::CommandNetworkStateReply, WifiConfigure::CommandNetworkStatePush,
    WifiConfigure::CommandScanWifiList,      WifiConfigure::CommandConnectToSSID,
    WifiConfigure::CommandClientDeviceInfo,  WifiConfigure::CommandGetNetworkState,
};

uint32_t swapped(uint32_t v) { return __builtin_bswap32(v); }

// A frame as the box writes it: routing records and the "data" record.
DefaultTCPMessage boxFrame(const std::string& module, uint32_t argument1, uint32_t argument2,
                           wire::Bytes data) {
    DefaultTCPMessage m;
    m.setWhat(DefaultTCPWhatMessage);
    m.setArgument1(argument1);
    m.setArgument2(argument2);
    const std::string from = "127.0.0.1:" + module;
    const std::string to = "x:" + module;
    m.putByteArrayValue(wire::asBytes(from), std::string(kDefaultTCPFromKey));
    m.putByteArrayValue(wire::asBytes(to), std::string(kDefaultTCPToKey));
    m.putByteArrayValue(data, std::string(kDefaultTCPDataKey));
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Replies run their completions on the main thread: this one, at once.
    platform::Thread::adoptMainRole();
    wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    platform::Console::setSink([](const std::string&) {});
    LoggingClient::sharedClient()->setType(0);
    (void)discoveryReply();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto box = std::make_shared<Quendle>(discoveryReply());
    const auto table = SettingsTCPManager::create(nullptr);
    table->setTarget(box);
    waitForReplies(*table, box);

    // The frames, written as the box writes them and read back as the channel reads them.
    platform::Data stream;
    std::vector<wire::Bytes> loginResponses;
    Input in(data, size);
    while (!in.empty()) {
        const uint8_t kind = in.byte() % 4;
        const uint8_t selector = in.byte();
        const size_t length = in.byte() | size_t(in.byte()) << 8;
        const wire::Bytes body = in.take(length);
        DefaultTCPMessage frame;
        switch (kind) {
        case 0:
            frame = boxFrame(Settings::kModuleName, selector >= 0xF0 ? selector : selector % 48, 0, body);
            break;
        case 1: {
            const uint32_t command = selector >= 0xF0 ? 0x00010000u * selector : kWifiCommands[selector % 8];
            frame = boxFrame(WifiConfigure::wifiConfigureModuleName(), 0, swapped(command), body);
            break;
        }
        case 2: frame = boxFrame(selector % 2 ? "LoginAndPay" : "RemoteInput", selector, selector, body); break;
        default: loginResponses.push_back(body); continue;
        }
        const platform::Data bytes = frame.dataValue();
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }

    DefaultTCPFrameReader reader;
    reader.append(stream);
    while (const auto frame = reader.nextMessage()) {
        const bool settings = frame->moduleName() == Settings::kModuleName;
        const auto number = static_cast<DefaultTCPSettingType>(frame->argument1());
        const bool waited = settings && table->completionCount(number) > 0;
        table->handleMessage(*frame);
        if (settings) {
            // One-shot completions fire once; the scan stays.
            if (waited && number != 31) check(table->completionCount(number) == 0);
        }
        didReadMessage(*box, *frame);
        if (frame->moduleName() == WifiConfigure::wifiConfigureModuleName() &&
            WifiConfigure::replyCommand(*frame) == WifiConfigure::CommandRouterListReply) {
            const auto reply = WifiConfigure::replyDictionary(*frame);
            check(box->routerList() == reply.value_or(Value(Value::Dictionary{})));
        }
    }
    check(table->completionCount(31) == 1);

    for (const auto& bytes : loginResponses) {
        const ConnectionResponse response(bytes);
        if (response.isComplete()) box->updateWithResponse(response);
    }
    (void)box->HDMIModeDescription();
    (void)box->videoOutputTuningModeDescription();
    (void)box->touchGameViewControllerClassName();
    return 0;
}
