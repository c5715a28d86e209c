#include "app/Views/More/UpgradeNewVersionPresentation.h"

#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Models/More/UpgradeManager.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/text/Format.h"

namespace quendle {
namespace {

// The downloading title: the looked-up text is itself the format (a translation keeps the integer
// placeholder and the escaped percent sign).
std::string downloadingTitle(int64_t percent) {
    return platform::stringWithFormat(mainBundleText("取消下载(%d%%)"), static_cast<int>(percent));
}

// The bar while downloading: the record's progress, animated only when the bar already moved.
void showProgress(NewVersionPresentation& p, float progress, bool animated) {
    p.progressHidden = false;
    p.progress = progress;
    p.progressAnimated = animated;
}

}  // namespace

NewVersionPresentation presentNewVersion(const UpgradeVersion* version, int64_t state, float currentProgress) {
    NewVersionPresentation p;
    const bool available = version && version->isNewVersionAvailable();
    const float progress = version ? static_cast<float>(version->correctedProgress()) : 0.0f;
    const int64_t percent = version ? version->correctedReceivedProgress() : 0;
    // The version row shows only with a new version; without one the button stays for the states
    // of a download (4, 5, 7) and every other state hides it.
    p.versionRowHidden = !available;
    if (available) {
        p.versionText = noneNullStringValue(platform::stringWithFormat(
            "%@%@", mainBundleText("新版本："), version->versionDescription().value_or("")));
    }
    auto setButton = [&p](std::string title, bool enabled) {
        p.buttonTitle = std::move(title);
        p.buttonEnabled = enabled;
    };
    switch (state) {
    case UpgradeStateNewVersionAvailable:
        setButton(available ? platform::stringWithFormat("%@(%.0f MB)", mainBundleText("下载"), version->megabytesCount())
                            : mainBundleText("下载"),
                  true);
        p.progress = 0.0f;
        break;
    case UpgradeStateDownloadRequested:
        setButton(platform::stringWithFormat(mainBundleText("正在请求下载...")), false);
        p.progress = 0.0f;
        break;
    case UpgradeStateDownloading:
        setButton(downloadingTitle(percent), true);
        showProgress(p, progress, currentProgress > 0);
        break;
    case UpgradeStateCancelling:
    case UpgradeStateDownloadCompleted:
        if (!available) {
            p.downloadButtonHidden = true;
            p.progress = 0.0f;
        } else if (state == UpgradeStateCancelling) {
            setButton(platform::stringWithFormat(mainBundleText("正在取消下载...")), false);
            p.progress = 0.0f;
        } else {
            setButton(platform::stringWithFormat(mainBundleText("现在升级")), true);
            showProgress(p, progress, false);
        }
        break;
    default:
        // 6 and unknown states: with a version title, flag and bar value stay; without, no button.
        if (!available) {
            p.downloadButtonHidden = true;
            p.progress = 0.0f;
        }
        break;
    }
    return p;
}

}  // namespace quendle
