// UpgradeVersion: what one upgrade manager knows of the new box system: its version text, its size
// and the last progress figure the box reported. Main thread only (its manager's replies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace quendle {

class UpgradeVersion : public platform::Object {
public:
    UpgradeVersion() = default;
    ~UpgradeVersion() override;

    // Reads a reply of the upgrade requests: a non-empty "version" replaces the version text (an
    // empty or missing one keeps it), a "size" in bytes above 0 replaces the size (in megabytes,
    // single precision), and a progress figure in "retInt" replaces the progress (missing: 0). A
    // figure is a whole number up to 100 (a number, or a text of digits with an optional minus);
    // anything else ("retInt" above 100, "50%", 99.5, true) is no figure: the progress stays and
    // `progressKnown` reads false until the next reply that brings one.
    void updateWithValue(const platform::Value& value);
    // Whether the last reply read brought a progress figure.
    bool progressKnown() const { return progressKnown_; }

    // A version text of at least one character.
    bool isNewVersionAvailable() const;
    // The progress clamped: below 0 gives 0, above 99 gives 100.
    int64_t correctedReceivedProgress() const;
    // correctedReceivedProgress / 100, computed in single precision.
    double correctedProgress() const;

    const std::optional<std::string>& versionDescription() const { return versionDescription_; }
    void setVersionDescription(std::optional<std::string> v) { versionDescription_ = std::move(v); }
    // Declared with the record; nothing fills or reads it.
    const std::optional<std::string>& whatsNew() const { return whatsNew_; }
    void setWhatsNew(std::optional<std::string> v) { whatsNew_ = std::move(v); }
    double megabytesCount() const { return megabytesCount_; }
    void setMegabytesCount(double v) { megabytesCount_ = v; }
    int64_t receivedProgress() const { return receivedProgress_; }
    void setReceivedProgress(int64_t v) { receivedProgress_ = v; }

private:
    std::optional<std::string> versionDescription_;
    std::optional<std::string> whatsNew_;
    double megabytesCount_ = 0;
    int64_t receivedProgress_ = 0;
    bool progressKnown_ = true;
};

}  // namespace quendle
