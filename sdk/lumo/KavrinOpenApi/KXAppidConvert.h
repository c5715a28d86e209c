// KXAppidConvert: the check and conversion of the application's Lumo app id. The id must be at
// most ten decimal digits and fit an unsigned 32-bit number (a larger one is refused); the
// connection app id is that number in decimal, the plug-in id "Lumo%08X" of the number the
// app-id table maps it to (itself when the table does not hold it). The converter state is
// process-wide and touched on the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo {

class KXAppidConvert {
public:
    // Converts `appId`; false (and an empty state) when it is refused.
    bool InitWithAppId(const std::optional<std::string>& appId);
    std::optional<std::string> GetConnectionAppId() const;
    std::optional<std::string> GetMLumoAppId() const;

    static bool IsValidAppId(const std::optional<std::string>& appId);
    // The table's pairs (mapped id, app id) up to its terminating pair: the file of the settings,
    // else the main bundle's LumoAppIdTable.plist, else none.
    static std::vector<std::pair<uint32_t, uint32_t>> GetAppIdTable();
};

}  // namespace lumo
