/*
 * Checks an application id, looks up its mapped number and keeps the two derived id strings.
 * InitWithAppId does all the work and writes the result to one state shared by every
 * KXAppidConvert object, so a later call replaces what earlier objects return. The getters only
 * read that state and give nothing after a refused id.
 */
#include "sdk/lumo/KavrinOpenApi/KXAppidConvert.h"

#include <cstdio>

#include "platform/storage/Bundle.h"
#include "platform/storage/PropertyList.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"

namespace lumo {

namespace {
struct ConverterState {
    std::string connectionAppId;
    std::string pluginId;
};
ConverterState& state() {
    // Allocated once and not freed, so the state stays usable while other static objects are being
    // destroyed.
    static auto* s = new ConverterState();
    return *s;
}
}  // namespace

bool KXAppidConvert::IsValidAppId(const std::optional<std::string>& appId) {
    // Ten digits at most also keep the 64-bit accumulation in InitWithAppId far from overflow.
    if (!appId || appId->size() > 10) return false;
    for (char c : *appId)
        if (c < '0' || c > '9') return false;
    return true;
}

std::vector<std::pair<uint32_t, uint32_t>> KXAppidConvert::GetAppIdTable() {
    std::string path = LumoSettings::current().appIdTablePath;
    if (path.empty())
        if (auto bundle = platform::Bundle::mainBundle())
            path = bundle->pathForResource("LumoAppIdTable", "plist").value_or("");
#ifdef LUMO_APPID_TABLE_DEFAULT
    // The path fixed at build time is the last resort, after the settings and the main bundle.
    if (path.empty()) path = LUMO_APPID_TABLE_DEFAULT;
#endif
    std::vector<std::pair<uint32_t, uint32_t>> table;
    if (path.empty()) return table;
    auto plist = platform::PropertyList::propertyListWithContentsOfFile(path);
    const auto* rows = plist ? plist->arrayIf() : nullptr;
    if (!rows) return table;
    for (const auto& row : *rows) {
        auto mapped = row[size_t{0}].asUInt64();
        auto appId = row[size_t{1}].asUInt64();
        // A row with a missing or oversized number is skipped and the reading goes on; only an app
        // id of 0 ends the table.
        if (!mapped || !appId || *mapped > UINT32_MAX || *appId > UINT32_MAX) continue;
        if (*appId == 0) break;  // the terminating pair
        table.emplace_back(static_cast<uint32_t>(*mapped), static_cast<uint32_t>(*appId));
    }
    return table;
}

bool KXAppidConvert::InitWithAppId(const std::optional<std::string>& appId) {
    // Cleared before the check, so that a refused id does not leave the previous application's
    // strings behind.
    state() = {};
    if (!IsValidAppId(appId)) return false;
    uint64_t number = 0;
    for (char c : *appId) number = number * 10 + static_cast<uint64_t>(c - '0');
    // A ten-digit id beyond 32 bits would convert to some other application's id.
    if (number > UINT32_MAX) return false;
    const auto n = static_cast<uint32_t>(number);
    // The number stands for itself unless a row matches; the first matching row wins.
    uint32_t mapped = n;
    for (const auto& [m, id] : GetAppIdTable()) {
        if (id == n) {
            mapped = m;
            break;
        }
    }
    char plugin[16];
    // An unmapped 1234567 gives "Lumo0012D687". The text takes 12 characters and a terminator,
    // which fits the 16 bytes.
    std::snprintf(plugin, sizeof plugin, "Lumo%08X", mapped);
    // Built from the number, not from the input text, so leading zeros disappear: "007" becomes
    // "7".
    state().connectionAppId = std::to_string(n);
    state().pluginId = plugin;
    return true;
}

std::optional<std::string> KXAppidConvert::GetConnectionAppId() const {
    if (state().connectionAppId.empty()) return std::nullopt;
    return state().connectionAppId;
}

std::optional<std::string> KXAppidConvert::GetMLumoAppId() const {
    if (state().pluginId.empty()) return std::nullopt;
    return state().pluginId;
}

}  // namespace lumo
