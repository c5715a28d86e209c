// The upgrade manager's handling of the box's replies: download results and progress replies of
// any shape, applied one after another to one manager, as the settings layer hands them over.
//
// Input: records of [kind] [length, 16-bit little-endian] [text]. The text is parsed as JSON; text
// that is not JSON becomes the "retInt" of a reply (a string where a number belongs). kind bit 0:
// a progress reply (else a download result); bit 1 puts the manager in state 7 first, bit 2 in
// state 5. There is no control channel, so the stops the manager starts go nowhere.
//
// Checks beyond not crashing: the state stays within 0 to 9 and the clamped progress within 0 to
// 100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Libraries/Wire/WireJSON.h"
#include "app/Models/More/UpgradeManager.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/AppContainer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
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
    auto manager = std::make_shared<quendle::UpgradeManager>();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | (size_t{data[at + 2]} << 8), size - at - 3);
        const std::string text(reinterpret_cast<const char*>(data + at + 3), length);
        at += 3 + length;
        platform::Value reply;
        if (auto parsed = quendle::wire::parseJSON(text)) {
            reply = *parsed;
        } else {
            reply = platform::Value(platform::Value::Dictionary{{"retInt", text}, {"version", "1"}});
        }
        if (kind & 2) manager->setState(quendle::UpgradeStateDownloading);
        if (kind & 4) manager->setState(quendle::UpgradeStateDownloadRequested);
        if (kind & 1) {
            manager->updateDownloadingProgressWithDictionaryValue(reply, [] {});
        } else {
            manager->updateWithDictionaryValue(reply, [] {});
        }
        check(manager->state() >= 0 && manager->state() <= 9);
        const auto progress = manager->version()->correctedReceivedProgress();
        check(progress >= 0 && progress <= 100);
        check(manager->version()->correctedProgress() >= 0 && manager->version()->correctedProgress() <= 1);
    }
    return 0;
}
