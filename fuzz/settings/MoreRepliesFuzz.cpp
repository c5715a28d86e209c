// The box's replies of any shape into the settings screens' models: the Bluetooth manager's search
// and bonded-list replies, the box network screen's rules over a scan list, the pairing and
// clean-up outcomes, and the FAQ resource.
//
// Input: records of [kind] [length, 16-bit little-endian] [text]; the text is parsed as JSON (text
// that is not JSON is handed over as no reply, or as the FAQ resource's raw bytes). kind % 4: 0 a
// search reply (38), 1 a bonded-list reply (39), 2 a Wi-Fi scan list (31's "wifiApList", or the
// whole value), 3 the FAQ resource.
//
// Checks beyond not crashing: the manager's lists never hold more devices than the reply listed;
// the shown networks are a subset of the scan list in its order, none a box's access point; a
// rejected entry is one of the listed ones; FAQ entries with a numeric index come first, sorted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Controllers/More/MyQuendleViewController.h"
#include "app/Controllers/More/NetworkRules.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/More/Device/DeviceManager.h"
#include "app/Models/More/Device/FAQ.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/AppContainer.h"

namespace {

using platform::Value;

void check(bool condition) {
    if (!condition) std::abort();
}

size_t listed(const std::optional<Value>& reply) {
    if (!reply) return 0;
    const auto* list = (*reply)["bluetoothDeviceList"].arrayIf();
    return list ? list->size() : 0;
}

void network(const Value& value) {
    const Value routers = value.isDictionary() ? value["wifiApList"] : value;
    const auto shown = quendle::filterRouters(routers, std::string("quendle_0001"));
    const auto* all = routers.arrayIf();
    check(shown.size() <= (all ? all->size() : 0));
    size_t at = 0;
    for (const auto& router : shown) {
        const std::string ssid = router["ssid"].stringOr("");
        check(!quendle::Quendle::isValideQuendleAP(ssid) && ssid != "quendle_0001");
        while (at < all->size() && !((*all)[at] == router)) ++at;
        check(at < all->size());  // in the scan list's order
        ++at;
        (void)quendle::connectChoice(router);
        (void)quendle::isJoining(router);
        if (const auto rejected = quendle::rejectedRouter(shown, router))
            check((*rejected)["ssid"].stringOr("") == ssid);
    }
    (void)quendle::pairingReplyOutcome(value);
    (void)quendle::settingsReplySucceeded(value);
}

void faq(std::string_view text) {
    std::optional<platform::Error> error;
    const auto entries = quendle::FAQ::entriesFromJSON(text, &error);
    check(!error || entries.empty());
    bool unnumbered = false;
    std::optional<double> last;
    for (const auto& entry : entries) {
        if (!entry.index) {
            unnumbered = true;
            continue;
        }
        check(!unnumbered);
        check(!last || *last <= *entry.index);
        last = entry.index;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool mainRole = [] {
        platform::Thread::adoptMainRole();
        // The managers log every reply: into a container of the run's own, not the user's.
        static platform::TemporaryAppContainer container;
        return true;
    }();
    (void)mainRole;
    auto manager = std::make_shared<quendle::DeviceManager>();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at] % 4;
        const size_t length = std::min<size_t>(data[at + 1] | (size_t{data[at + 2]} << 8), size - at - 3);
        const std::string text(reinterpret_cast<const char*>(data + at + 3), length);
        at += 3 + length;
        const auto parsed = quendle::wire::parseJSON(text);
        switch (kind) {
            case 0:
                manager->searchReply(parsed);
                if (parsed && (*parsed)["bluetoothDeviceList"].isArray())
                    check(manager->searchedDevices().size() <= listed(parsed));
                break;
            case 1:
                manager->bondedReply(parsed);
                if (parsed && (*parsed)["bluetoothDeviceList"].isArray())
                    check(manager->pairedDevices().size() <= listed(parsed));
                break;
            case 2:
                network(parsed.value_or(Value()));
                break;
            default:
                faq(text);
                break;
        }
    }
    return 0;
}
