/*
 * Appends each played sound id to one process-wide list and answers queries from it. One mutex
 * guards every access, and queries hand back a copy or a count, so no caller holds a reference
 * into the list.
 */
#include "platform/media/SystemSound.h"

#include <algorithm>
#include <mutex>

namespace platform::media {

namespace {

struct Record {
    std::mutex mutex;
    std::vector<SystemSoundID> played;
};

// Allocated on first use and never deleted, so the list and its mutex stay usable while other
// static objects are destroyed at exit.
Record& record() {
    static auto* r = new Record();
    return *r;
}

}  // namespace

void playSystemSound(SystemSoundID sound) {
    std::lock_guard lock(record().mutex);
    record().played.push_back(sound);
}

std::vector<SystemSoundID> playedSystemSounds() {
    std::lock_guard lock(record().mutex);
    return record().played;
}

size_t vibrationCount() {
    std::lock_guard lock(record().mutex);
    return static_cast<size_t>(
        std::count(record().played.begin(), record().played.end(), kSystemSoundID_Vibrate));
}

void resetPlayedSystemSounds() {
    std::lock_guard lock(record().mutex);
    record().played.clear();
}

}  // namespace platform::media
