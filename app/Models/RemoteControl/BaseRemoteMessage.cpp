/*
 * Supplies the empty default serialisation and the shared command sequence, whose atomic increment
 * gives concurrent callers distinct numbers until the counter wraps.
 */
#include "app/Models/RemoteControl/BaseRemoteMessage.h"

#include <atomic>

namespace quendle {
namespace {

std::atomic<uint16_t> gCommandSequence{0};

}  // namespace

platform::Data BaseRemoteMessage::toData(const RemotePacketEnvironment&) { return {}; }

uint16_t PVPacketHelper::commandMsgSequence() {
    return gCommandSequence.fetch_add(1, std::memory_order_relaxed);
}

void PVPacketHelper::resetMsgSequence() { gCommandSequence.store(0, std::memory_order_relaxed); }

}  // namespace quendle
