// The new-version panel's presentation rule: from the upgrade manager's version record and state
// (and the progress bar's value before the update) to what the panel shows. A pure function, so
// the rule is checked apart from the widgets; UpgradeQuendleSystemNewVersionView applies it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quendle {

class UpgradeVersion;

struct NewVersionPresentation {
    bool versionRowHidden = false;
    std::string versionText;                 // the version row's label
    bool downloadButtonHidden = false;
    std::optional<std::string> buttonTitle;  // none: the title stays
    std::optional<bool> buttonEnabled;       // none: the enabled flag stays
    bool progressHidden = true;
    std::optional<float> progress;           // none: the bar's value stays
    bool progressAnimated = false;

    bool operator==(const NewVersionPresentation&) const = default;
};

// `version` may be none (read as no new version, numbers 0). Texts are looked up in the main
// bundle's string table.
NewVersionPresentation presentNewVersion(const UpgradeVersion* version, int64_t state, float currentProgress);

}  // namespace quendle
