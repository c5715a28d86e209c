// The installation record's file over any bytes. Input form: the file's bytes (a keyed archive,
// binary or XML property list). A record that decodes must encode and decode again to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/Models/Application/ApplicationInfo.h"
#include "platform/storage/KeyedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto record = quendle::ApplicationInfo::recordWithData(std::span<const uint8_t>(data, size));
    if (!record) return 0;
    platform::KeyedArchiver archiver;
    archiver.encodeObject(std::static_pointer_cast<const platform::Coding>(record),
                          quendle::ApplicationInfo::kRootKey);
    const auto bytes = archiver.finishEncoding();
    if (!bytes) std::abort();
    const auto again = quendle::ApplicationInfo::recordWithData(*bytes);
    if (!again || again->UUID() != record->UUID() || again->currencyCode() != record->currencyCode() ||
        again->currencySymbol() != record->currencySymbol())
        std::abort();
    return 0;
}
