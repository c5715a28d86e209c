/*
 * Reads upgrade replies into a record of version text, size and progress, keeping earlier values
 * where a reply brings nothing usable. The raw progress keeps its negative codes for the manager
 * to act on, while the corrected getters clamp it to 0 to 100. progressKnown_ tells a fresh figure
 * from one left over.
 */
#include "app/Models/More/UpgradeVersion.h"

#include <cmath>
#include <string>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"

namespace quendle {

namespace {

constexpr int64_t kMostProgress = 100;

// The box's progress figure: a whole number no greater than 100 (the negative codes included).
// A missing one reads 0.
std::optional<int64_t> progressFigure(const platform::Value& value) {
    if (value.isNull()) return 0;
    std::optional<int64_t> figure;
    if (const auto* text = value.stringIf()) {
        const bool negative = !text->empty() && text->front() == '-';
        const std::string digits = negative ? text->substr(1) : *text;
        // Eighteen digits fit in int64_t, so std::stoll cannot overflow; "-2" is split into its
        // sign and "2" before the digit test.
        if (digits.empty() || digits.size() > 18 || !isValidNumber(digits)) return std::nullopt;
        figure = (negative ? -1 : 1) * std::stoll(digits);
    } else if (value.isNumber() && !value.isBool()) {
        const double number = value.asDouble().value_or(NAN);
        // Written as a negation so that a NaN, which equals nothing, is rejected too; the range
        // keeps the cast below defined.
        if (!(std::trunc(number) == number) || number < -1e18 || number > 1e18) return std::nullopt;
        figure = static_cast<int64_t>(number);
    }
    if (!figure || *figure > kMostProgress) return std::nullopt;
    return figure;
}

}  // namespace

UpgradeVersion::~UpgradeVersion() {
    if (auto client = LoggingClient::sharedClientIfMade())
        client->print("", "-[UpgradeVersion dealloc]", __LINE__);
}

void UpgradeVersion::updateWithValue(const platform::Value& value) {
    const std::string text = theStringValue(value["version"]);
    if (!text.empty()) versionDescription_ = text;
    const int64_t size = theIntegerValue(value["size"]);
    // For example, 5242880 bytes are stored as 5.0.
    if (size > 0) {
        // Bytes to megabytes in single precision, as the box's figures are shown.
        megabytesCount_ = static_cast<float>(size) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
    }
    const auto figure = progressFigure(value["retInt"]);
    progressKnown_ = figure.has_value();
    // Without a figure the old progress stays, so readers must look at progressKnown() first.
    if (figure) receivedProgress_ = *figure;
}

bool UpgradeVersion::isNewVersionAvailable() const {
    return versionDescription_ && !versionDescription_->empty();
}

int64_t UpgradeVersion::correctedReceivedProgress() const {
    if (receivedProgress_ < 0) return 0;
    if (receivedProgress_ > 99) return 100;
    return receivedProgress_;
}

double UpgradeVersion::correctedProgress() const {
    return static_cast<float>(correctedReceivedProgress()) / 100.0f;
}

}  // namespace quendle
