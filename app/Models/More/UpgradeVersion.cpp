#include "app/Models/More/UpgradeVersion.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"

namespace quendle {

UpgradeVersion::~UpgradeVersion() {
    if (auto client = LoggingClient::sharedClientIfMade())
        client->print("", "-[UpgradeVersion dealloc]", __LINE__);
}

void UpgradeVersion::updateWithValue(const platform::Value& value) {
    const std::string text = theStringValue(value["version"]);
    if (!text.empty()) versionDescription_ = text;
    const int64_t size = theIntegerValue(value["size"]);
    if (size > 0) {
        // Bytes to megabytes in single precision, as the box's figures are shown.
        megabytesCount_ = static_cast<float>(size) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
    }
    receivedProgress_ = theIntegerValue(value["retInt"]);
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
