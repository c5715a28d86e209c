// Fuzz target over what the ZTA module reads from outside: report replies (deciphered when marked,
// then read and applied as online configuration), configuration texts as stored in the database,
// and the connect-time test's target lists.
//
// Byte 0 picks the reader; the rest is its input. The phone is offline so that no connect-time
// test ever runs (its targets would be looked up by name). A crash, a sanitizer report or an
// exception escaping a reader is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/device/WiFi.h"
#include "platform/net/Reachability.h"
#include "platform/storage/AppContainer.h"
#include "sdk/chirra/ZTA/ZQOZTAConfig.h"
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"
#include "sdk/chirra/ZTA/ZQOZTADispatcher.h"

namespace {

using namespace chirra::zta;

std::shared_ptr<ZQOZTADataConfigHolder> setUpOnce() {
    static const auto holder = [] {
        static platform::TemporaryAppContainer container;
        platform::WiFi::setProvider(std::make_shared<platform::StaticWiFiProvider>("en0", std::nullopt));
        platform::Reachability::setCellularAvailable(false);
        return ZQOZTADataConfigHolder::initSingleton({});
    }();
    return holder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto holder = setUpOnce();
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: {  // a reply, enciphered or not
            platform::Data body(text.begin(), text.end());
            platform::Value parsed;
            if (ZQOZTADispatcher::readReply(body, (data[0] & 4) ? "RC4" : "", &parsed)) holder->updateOnlineConfig(parsed);
            break;
        }
        case 1: {  // a stored configuration of either type
            ZQOZTADataConfig config;
            config.type = (data[0] & 4) ? 2 : 1;
            config.version = data[0];
            config.content = text;
            holder->setConfig(config);
            break;
        }
        case 2: {  // a configuration dictionary as a reply names it
            if (auto value = platform::Value::fromJSON(text)) holder->updateConfig(*value, (data[0] & 4) ? 2 : 1);
            break;
        }
        default: {  // a connect-time target list
            for (const auto& url : ZQOZTADispatcher::splitSpeedString(text)) {
                std::string host;
                int64_t port = 0;
                ZQOZTADispatcher::parseTarget(url, &host, &port);
            }
            break;
        }
    }
    ZQOZTAConfig::resetForTesting();
    return 0;
}
