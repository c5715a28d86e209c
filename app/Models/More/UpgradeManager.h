// UpgradeManager: drives the upgrade of the box's own system over the settings requests 22 to 29
// ("UpdateAction"). The box downloads and installs by itself; the manager asks whether a new system
// exists, starts and stops the download, follows its progress and finally asks the box to install,
// folding the replies into one state (UpgradeState) and one version record (UpgradeVersion).
//
// Each user holds its own instance (the upgrade screen one per screen, the hand-off glue one, the
// trackpad's forced upgrade the process-wide `sharedManager()`); instances share no state. They do
// share the box's replies: the settings layer offers every reply to every requesting object that
// waits for its number, so two managers following the progress both apply each progress reply.
//
// Within one manager the progress replies (request 27, continuous) have one live registration:
// the first `startFetchingDownloadingProgress` registers a block, later calls only replace the
// handlers it runs and ask the box again, so a reply is never applied twice by the same manager
// (a second block would take the first 100 for the second and declare the download complete
// before the box finished it).
//
// Main thread only: operations are called there and every reply block runs there. Reply blocks
// hold the manager weakly; a manager that has gone takes its pending replies with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/Models/More/UpgradeVersion.h"
#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace quendle {

using UpgradeState = int64_t;
inline constexpr UpgradeState UpgradeStateIdle = 0;
inline constexpr UpgradeState UpgradeStateFailed = 1;
inline constexpr UpgradeState UpgradeStateChecking = 2;
inline constexpr UpgradeState UpgradeStateNoNewVersion = 3;
inline constexpr UpgradeState UpgradeStateNewVersionAvailable = 4;
inline constexpr UpgradeState UpgradeStateDownloadRequested = 5;
inline constexpr UpgradeState UpgradeStateDownloadStopped = 6;
inline constexpr UpgradeState UpgradeStateDownloading = 7;
inline constexpr UpgradeState UpgradeStateCancelling = 8;  // the screen's own; the manager never sets it
inline constexpr UpgradeState UpgradeStateDownloadCompleted = 9;

// The lowest box system build that is not upgraded without asking.
inline constexpr int64_t kForcedUpgradeMinimumSystemVersion = 10151119;

class UpgradeManager : public platform::Object {
public:
    using Completion = std::function<void(UpgradeManager& manager, const std::optional<platform::Error>& error)>;
    using SuccessHandler = std::function<void()>;
    using FailureHandler = std::function<void(const platform::Error& error)>;
    using UpdateCompletion = std::function<void()>;

    static constexpr const char* kErrorDomain = "UpgradeManager";

    // The process-wide instance, made once on first use and never released.
    static std::shared_ptr<UpgradeManager> sharedManager();

    UpgradeManager();
    ~UpgradeManager() override;

    // Checks boxes whose system build is below 10151119 (after fetching the device information
    // when the box has not told its version yet) and starts the download of a new system on them
    // without asking.
    void schedueForceUpgrade();

    // State 2 and the completion at once; then the check (23) and the download result (22); then
    // 3 or 4, or 9, or 7 and the progress followed (the completion runs after every progress reply).
    void startsUpgradeWithCompletion(Completion completion);
    // Stops the download (26); at its reply, whatever it was, ends the progress replies (28) and
    // completes at once with no error.
    void stopUpgradeWithCompletion(Completion completion);
    // Request 25: state 5 on success, 1 and the error otherwise.
    void startsDownloadingWithCompletion(Completion completion);
    // Request 26: the error on failure (state 1); the state stays on success.
    void stopDownloadingWithCompletion(Completion completion);
    // The check again (23), then request 25; completes with the check's error or, after the start,
    // with none (the caller reads state 5 or 1).
    void startsDownloadingAfterCancelingWithCompletion(Completion completion);
    // Stop, then state 4.
    void cancelDownloadingWithCompletion(Completion completion);
    // Request 27, continuous: every progress reply is applied, then the success handler runs (a
    // failed reply: state 1 and the failure handler). See the header comment for the registration.
    void startFetchingDownloadingProgressWithSuccessHandler(SuccessHandler success, FailureHandler failure);
    // Request 28: the box stops the progress replies.
    void stopFetchingDownloadingProgressWithSuccessHandler(SuccessHandler success, FailureHandler failure);
    // Request 29 without a completion: the box installs what it downloaded. The state stays.
    void recover();
    // Request 22, applied with updateWithDictionaryValue.
    void fetchDownloadingInfoWithSuccessHandler(SuccessHandler success, FailureHandler failure);
    // Request 23, judged by "checkResult" alone.
    void checkForNewVersionWithSuccessHandler(SuccessHandler success, FailureHandler failure);

    // Applies a download-result reply (22). A reply without a progress figure (UpgradeVersion)
    // never declares the download complete.
    void updateWithDictionaryValue(const platform::Value& value, UpdateCompletion completion);
    // Applies a progress reply (27); ignored (and logged) outside states 5 and 7, and when it brings
    // no progress figure (above 100, not a number): such a report neither finishes nor fails the
    // download.
    void updateDownloadingProgressWithDictionaryValue(const platform::Value& value, UpdateCompletion completion);

    UpgradeState state() const { return state_; }
    void setState(UpgradeState state) { state_ = state; }
    bool downloadingCompleted() const { return downloadingCompleted_; }
    void setDownloadingCompleted(bool v) { downloadingCompleted_ = v; }
    // Made on first use and kept.
    std::shared_ptr<UpgradeVersion> version();
    void setVersion(std::shared_ptr<UpgradeVersion> version) { version_ = std::move(version); }

private:
    using ReplyHandler = std::function<void(UpgradeManager& self, const std::optional<platform::Value>& reply)>;
    // Sends one request with this manager as the requesting object; the handler (when given) runs
    // on the main thread while the manager lives.
    void request(int64_t identifier, ReplyHandler handler, bool continuous = false);
    platform::Error error(const std::optional<platform::Value>& reply) const;
    // The rule shared by both reply kinds once the reply is read: an active download (0..100, no
    // 100 seen yet) gives 7; a finished one (a second 100) with a known version stops and gives 9.
    // Returns false when neither applies.
    bool applyDownloadFigure(UpdateCompletion& completion);
    void followProgress(Completion completion);
    bool progressRegistered() const;

    UpgradeState state_ = UpgradeStateIdle;
    bool downloadingCompleted_ = false;
    std::shared_ptr<UpgradeVersion> version_;
    // What the one registered progress block runs (replaced by each startFetching call).
    SuccessHandler progressSuccess_;
    FailureHandler progressFailure_;
};

}  // namespace quendle
