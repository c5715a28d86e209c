/*
 * Turns the box's replies to the settings requests into one upgrade state and one version record.
 * Operations go through request(), whose handler runs when the box answers, so results arrive
 * through completions and state_, not return values. A check chains request 23 into 22, and the
 * figure in the last reply decides between an offer, a running download and a finished one.
 * Progress replies to 27 pass through the same figure test, sharing downloadingCompleted_ to tell
 * a first 100 from a second. Failed replies write state_ before the failure handler runs, so the
 * handler can read both.
 */
#include "app/Models/More/UpgradeManager.h"

#include <mutex>

#include "app/Libraries/Extensions/NSDictionary+Quendle.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"

namespace quendle {
namespace {

constexpr int64_t kDownloadResult = 22;
constexpr int64_t kCheckUpdate = 23;
constexpr int64_t kStartDownload = 25;
constexpr int64_t kStopDownload = 26;
constexpr int64_t kDownloadState = 27;
constexpr int64_t kStopRequestAgain = 28;
constexpr int64_t kStartRecovery = 29;

void trace(const char* function, int line, std::string_view message = {}) {
    LoggingClient::sharedClient()->print(message, function, line);
}

std::string describe(const std::optional<platform::Value>& reply) {
    return reply ? reply->description() : std::string("(null)");
}

const platform::Value& valueOf(const std::optional<platform::Value>& reply) {
    return reply ? *reply : platform::Value::null();
}

}  // namespace

std::shared_ptr<UpgradeManager> UpgradeManager::sharedManager() {
    static std::once_flag once;
    static std::shared_ptr<UpgradeManager>* instance = nullptr;
    std::call_once(once, [] { instance = new std::shared_ptr<UpgradeManager>(std::make_shared<UpgradeManager>()); });
    return *instance;
}

UpgradeManager::UpgradeManager() = default;

UpgradeManager::~UpgradeManager() {
    if (auto client = LoggingClient::sharedClientIfMade()) client->print("", "-[UpgradeManager dealloc]", __LINE__);
}

std::shared_ptr<UpgradeVersion> UpgradeManager::version() {
    if (!version_) version_ = std::make_shared<UpgradeVersion>();
    return version_;
}

platform::Error UpgradeManager::error(const std::optional<platform::Value>& reply) const {
    return settingsReplyError(kErrorDomain, valueOf(reply));
}

// The manager must be owned by a shared_ptr before a request is sent, because the weak capture and
// the target passed on both come from shared_from_this().
void UpgradeManager::request(int64_t identifier, ReplyHandler handler, bool continuous) {
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    // The handler is dropped too, so the caller's completion does not run. A check started without
    // a link therefore reports state 2 once and then stays there.
    if (!channel) return;  // no link: dropped, as every request of the application
    SettingsTCPManager::Completion completion;
    if (handler) {
        std::weak_ptr<UpgradeManager> weak = std::static_pointer_cast<UpgradeManager>(shared_from_this());
        completion = [weak, handler = std::move(handler)](const std::optional<platform::Value>& reply) {
            // The lock gives the manager an owner for the whole handler, so self stays valid even
            // if a completion releases the last outside reference.
            if (auto self = weak.lock()) handler(*self, reply);
        };
    }
    writeMessageForTarget(channel, shared_from_this(), identifier, std::move(completion), continuous);
}

// ---------------------------------------------------------------- the forced upgrade

void UpgradeManager::schedueForceUpgrade() {
    auto box = Quendle::currentQuendle();
    const std::string current = box ? box->systemVersion().value_or("") : std::string();
    trace("-[UpgradeManager schedueForceUpgrade]", __LINE__, "Current date: " + current);
    // Called at every connection of the control channel. The process-wide manager outlives
    // channels, and its request table hears only the channel it was made with: a table left from
    // an earlier channel would send through the new one and never hear a reply. Start afresh.
    if (auto channel = ApplicationManager::sharedManager()->defaultTCPManager()) clearCompletionsForTarget(channel, *this);

    std::weak_ptr<UpgradeManager> weak = std::static_pointer_cast<UpgradeManager>(shared_from_this());
    // Works on the version text whether it was known at once or fetched first. Build 10151118 is
    // below the limit and goes on to the check; 10151119 returns here.
    auto decide = [weak](const std::string& systemVersion) {
        auto self = weak.lock();
        if (!self || theIntegerValue(platform::Value(systemVersion)) >= kForcedUpgradeMinimumSystemVersion) return;
        self->startsUpgradeWithCompletion([](UpgradeManager& manager, const std::optional<platform::Error>&) {
            // The check calls this more than once, first with state 2 before anything is sent.
            // Only state 4 starts a download, so a box that is already downloading (7) or has
            // finished (9) is not asked again.
            if (manager.state() != UpgradeStateNewVersionAvailable) return;
            manager.startsDownloadingWithCompletion(
                [](UpgradeManager& started, const std::optional<platform::Error>& error) {
                    if (!error) started.startFetchingDownloadingProgressWithSuccessHandler({}, {});
                });
        });
    };
    if (!current.empty()) return decide(current);
    if (!box) return;  // nobody to ask: the device information request goes nowhere
    std::weak_ptr<Quendle> weakBox = box;
    fetchDeviceInfoWithCompletion(box, [weakBox, decide](const std::optional<platform::Error>&) {
        auto asked = weakBox.lock();
        decide(asked ? asked->systemVersion().value_or("") : std::string());
    });
}

// ---------------------------------------------------------------- the upgrade check

void UpgradeManager::startsUpgradeWithCompletion(Completion completion) {
    trace("-[UpgradeManager startsUpgradeWithCompletion:]", __LINE__);
    state_ = UpgradeStateChecking;
    // Runs before request 23 goes out, so a caller can show the check at once. The same completion
    // runs again with the outcome, so it must bear repeated calls and read the state each time.
    if (completion) completion(*this, std::nullopt);
    std::weak_ptr<UpgradeManager> weak = std::static_pointer_cast<UpgradeManager>(shared_from_this());
    auto fail = [weak, completion](const platform::Error& error) {
        if (auto self = weak.lock(); self && completion) completion(*self, error);
    };
    checkForNewVersionWithSuccessHandler(
        [weak, completion, fail] {
            auto self = weak.lock();
            if (!self) return;
            self->fetchDownloadingInfoWithSuccessHandler(
                [weak, completion] {
                    auto manager = weak.lock();
                    if (!manager) return;
                    // The result reply has by now set 7 or 9, or left 2 for the default branch to
                    // settle. With "retInt" -1 no download figure applies and the state is 2; a
                    // version text then turns it into 4, its absence into 3.
                    switch (manager->state_) {
                    case UpgradeStateFailed:
                    case UpgradeStateDownloadCompleted:
                        if (completion) completion(*manager, std::nullopt);
                        break;
                    case UpgradeStateDownloading:
                        if (completion) completion(*manager, std::nullopt);
                        manager->followProgress(completion);
                        break;
                    default:
                        manager->state_ = manager->version()->isNewVersionAvailable()
                                              ? UpgradeStateNewVersionAvailable
                                              : UpgradeStateNoNewVersion;
                        if (completion) completion(*manager, std::nullopt);
                        break;
                    }
                },
                fail);
        },
        fail);
}

// Adapts a Completion, which takes the manager and an error, to the two progress handlers. They
// are stored in the manager's own members, so capturing it strongly would form a cycle and keep it
// from being freed.
void UpgradeManager::followProgress(Completion completion) {
    std::weak_ptr<UpgradeManager> weak = std::static_pointer_cast<UpgradeManager>(shared_from_this());
    startFetchingDownloadingProgressWithSuccessHandler(
        [weak, completion] {
            if (auto self = weak.lock(); self && completion) completion(*self, std::nullopt);
        },
        [weak, completion](const platform::Error& error) {
            if (auto self = weak.lock(); self && completion) completion(*self, error);
        });
}

void UpgradeManager::stopUpgradeWithCompletion(Completion completion) {
    trace("-[UpgradeManager stopUpgradeWithCompletion:]", __LINE__);
    // A failed stop has set state 1 by now, but its error is dropped and the caller's completion
    // settles the state, as cancelling (4) and finishing (9) do. Completion follows the sending of
    // 28, not its reply.
    stopDownloadingWithCompletion([completion](UpgradeManager& self, const std::optional<platform::Error>&) {
        self.stopFetchingDownloadingProgressWithSuccessHandler({}, {});
        if (completion) completion(self, std::nullopt);
    });
}

void UpgradeManager::startsDownloadingWithCompletion(Completion completion) {
    trace("-[UpgradeManager startsDownloadingWithCompletion:]", __LINE__);
    request(kStartDownload, [completion](UpgradeManager& self, const std::optional<platform::Value>& reply) {
        if (successful(valueOf(reply))) {
            // Must be set before the completion, which may start the progress request: progress
            // replies are ignored outside states 5 and 7.
            self.state_ = UpgradeStateDownloadRequested;
            if (completion) completion(self, std::nullopt);
        } else {
            self.state_ = UpgradeStateFailed;
            if (completion) completion(self, self.error(reply));
        }
    });
}

void UpgradeManager::stopDownloadingWithCompletion(Completion completion) {
    trace("-[UpgradeManager stopDownloadingWithCompletion:]", __LINE__);
    request(kStopDownload, [completion](UpgradeManager& self, const std::optional<platform::Value>& reply) {
        if (successful(valueOf(reply))) {
            if (completion) completion(self, std::nullopt);
        } else {
            self.state_ = UpgradeStateFailed;
            if (completion) completion(self, self.error(reply));
        }
    });
}

void UpgradeManager::startsDownloadingAfterCancelingWithCompletion(Completion completion) {
    trace("-[UpgradeManager startsDownloadingAfterCancelingWithCompletion:]", __LINE__);
    std::weak_ptr<UpgradeManager> weak = std::static_pointer_cast<UpgradeManager>(shared_from_this());
    checkForNewVersionWithSuccessHandler(
        [weak, completion] {
            auto self = weak.lock();
            if (!self) return;
            self->startsDownloadingWithCompletion(
                [completion](UpgradeManager& manager, const std::optional<platform::Error>&) {
                    if (completion) completion(manager, std::nullopt);
                });
        },
        [weak, completion](const platform::Error& error) {
            if (auto self = weak.lock(); self && completion) completion(*self, error);
        });
}

void UpgradeManager::cancelDownloadingWithCompletion(Completion completion) {
    trace("-[UpgradeManager cancelDownloadingWithCompletion:]", __LINE__);
    stopUpgradeWithCompletion([completion](UpgradeManager& self, const std::optional<platform::Error>&) {
        // Overwrites the state 1 that a failed stop may have left. Leaving 5 and 7 also makes late
        // progress replies be ignored instead of moving the state back to 7.
        self.state_ = UpgradeStateNewVersionAvailable;
        if (completion) completion(self, std::nullopt);
    });
}

bool UpgradeManager::progressRegistered() const {
    // Asks the request table instead of keeping a flag, so the answer stays right after
    // schedueForceUpgrade() has cleared the table. No table counts as not registered.
    const auto table = settingsTCPManager(*this);
    return table && table->completionCount(kDownloadState) > 0;
}

void UpgradeManager::startFetchingDownloadingProgressWithSuccessHandler(SuccessHandler success,
                                                                        FailureHandler failure) {
    trace("-[UpgradeManager startFetchingDownloadingProgressWithSuccessHandler:failureHandler:]", __LINE__);
    // Stored before the registration test, since both paths below rely on them: a block that is
    // already registered reads these members when the next reply arrives.
    progressSuccess_ = std::move(success);
    progressFailure_ = std::move(failure);
    if (progressRegistered()) {
        // The block registered before stays the only one; it now runs the handlers just given.
        request(kDownloadState, {}, true);
        return;
    }
    request(
        kDownloadState,
        [](UpgradeManager& self, const std::optional<platform::Value>& reply) {
            if (successful(valueOf(reply))) {
                // Capturing self by reference holds even when the update defers its completion to
                // the reply of a stop request, because that reply also runs with the same manager
                // locked.
                self.updateDownloadingProgressWithDictionaryValue(*reply, [&self] {
                    // Copied before the call, as the handler may itself start fetching again and
                    // so overwrite the member while it is running.
                    if (auto success = self.progressSuccess_) success();
                });
            } else {
                self.state_ = UpgradeStateFailed;
                if (auto failure = self.progressFailure_) failure(self.error(reply));
            }
        },
        true);
}

void UpgradeManager::stopFetchingDownloadingProgressWithSuccessHandler(SuccessHandler success,
                                                                       FailureHandler failure) {
    trace("-[UpgradeManager stopFetchingDownloadingProgressWithSuccessHandler:failureHandler:]", __LINE__);
    // The registered progress block and its handlers stay in place here. If a progress reply still
    // reaches the block, the state test in updateDownloadingProgressWithDictionaryValue() decides
    // whether it counts.
    request(kStopRequestAgain, [success, failure](UpgradeManager& self, const std::optional<platform::Value>& reply) {
        if (successful(valueOf(reply))) {
            if (success) success();
        } else {
            self.state_ = UpgradeStateFailed;
            if (failure) failure(self.error(reply));
        }
    });
}

void UpgradeManager::recover() {
    trace("-[UpgradeManager recover]", __LINE__);
    request(kStartRecovery, {});
}

void UpgradeManager::fetchDownloadingInfoWithSuccessHandler(SuccessHandler success, FailureHandler failure) {
    trace("-[UpgradeManager fetchDownloadingInfoWithSuccessHandler:failureHandler:]", __LINE__);
    request(kDownloadResult, [success, failure](UpgradeManager& self, const std::optional<platform::Value>& reply) {
        trace("-[UpgradeManager fetchDownloadingInfoWithSuccessHandler:failureHandler:]_block_invoke", __LINE__,
              describe(reply));
        if (!successful(valueOf(reply))) {
            self.state_ = UpgradeStateFailed;
            if (failure) failure(self.error(reply));
            return;
        }
        self.updateWithDictionaryValue(*reply, [success] {
            if (success) success();
        });
    });
}

void UpgradeManager::checkForNewVersionWithSuccessHandler(SuccessHandler success, FailureHandler failure) {
    trace("-[UpgradeManager checkForNewVersionWithSuccessHandler:failureHandler:]", __LINE__);
    request(kCheckUpdate, [success, failure](UpgradeManager& self, const std::optional<platform::Value>& reply) {
        trace("-[UpgradeManager checkForNewVersionWithSuccessHandler:failureHandler:]_block_invoke", __LINE__,
              describe(reply));
        // Judged by "checkResult" alone: a missing one (or a reply that is not JSON) is a success.
        if (theIntegerValue(valueOf(reply)["checkResult"]) != 0) {
            self.state_ = UpgradeStateFailed;
            if (failure) failure(self.error(reply));
            return;
        }
        // A reply without a version text keeps the one known before, so a repeated check does not
        // by itself withdraw an offer. The progress figure is rewritten as well, to 0 when
        // "retInt" is missing.
        self.version()->updateWithValue(valueOf(reply));
        if (success) success();
    });
}

// ---------------------------------------------------------------- applying replies

bool UpgradeManager::applyDownloadFigure(UpdateCompletion& completion) {
    const int64_t progress = version()->receivedProgress();
    // With a known version, 40 gives 7; the first 100 also gives 7 but sets the flag; the next 100
    // fails this test and goes to the finishing branch below. After a 100, a figure of 50 matches
    // neither branch and returns false, as the negative codes do.
    const bool active = progress >= 0 && progress <= 100 && !downloadingCompleted_;
    if (active) {
        if (progress == 100) downloadingCompleted_ = true;
        state_ = UpgradeStateDownloading;
        if (completion) completion();
        return true;
    }
    if (progress >= 100 && version()->isNewVersionAvailable()) {
        // State 9 and the completion wait for the stop's reply, yet true is returned at once so
        // that the caller neither runs the completion itself nor changes the state meanwhile.
        stopUpgradeWithCompletion([completion](UpgradeManager& self, const std::optional<platform::Error>&) {
            self.state_ = UpgradeStateDownloadCompleted;
            // Reset so that the next download gets its own first 100.
            self.downloadingCompleted_ = false;
            if (completion) completion();
        });
        return true;
    }
    return false;
}

void UpgradeManager::updateWithDictionaryValue(const platform::Value& value, UpdateCompletion completion) {
    trace("-[UpgradeManager updateWithDictionaryValue:completion:]", __LINE__, value.description());
    version()->updateWithValue(value);
    // A result without a progress figure says nothing of a download: never complete on it.
    if (version()->progressKnown() && applyDownloadFigure(completion)) return;
    // Reached for a negative figure, for none at all, or for a repeated 100 without a version
    // text. State 2 is provisional: startsUpgradeWithCompletion() turns it into 3 or 4.
    state_ = UpgradeStateChecking;
    if (completion) completion();
}

void UpgradeManager::updateDownloadingProgressWithDictionaryValue(const platform::Value& value,
                                                                  UpdateCompletion completion) {
    trace("-[UpgradeManager updateDownloadingProgressWithDictionaryValue:completion:]", __LINE__,
          value.description());
    // Protects states set by other operations: after a cancel has given 4, a late report of 60
    // must not bring back 7. The version record is left untouched as well.
    if (state_ != UpgradeStateDownloadRequested && state_ != UpgradeStateDownloading) {
        trace("-[UpgradeManager updateDownloadingProgressWithDictionaryValue:completion:]", __LINE__,
              "Ignore current progress");
        return;
    }
    version()->updateWithValue(value);
    if (!version()->progressKnown()) {
        // Above 100 or no number at all: neither finished nor failed; the next report decides.
        trace("-[UpgradeManager updateDownloadingProgressWithDictionaryValue:completion:]", __LINE__,
              "Ignore current progress");
        return;
    }
    const int64_t progress = version()->receivedProgress();
    // The box's own failure code inside a successful reply: it gives state 1 but runs the success
    // handler, since the failure handler is kept for failed replies.
    if (progress == -2) {
        state_ = UpgradeStateFailed;
        if (completion) completion();
        return;
    }
    if (applyDownloadFigure(completion)) return;
    // Keeps the download running with no percentage to show: correctedReceivedProgress() gives 0
    // for it. Other negative codes, such as -3, fall through to the stop.
    if (progress == -1) {
        state_ = UpgradeStateDownloading;
        if (completion) completion();
        return;
    }
    // Anything else is unexpected: stop, and report a stop with an error when the last figure
    // (another reply may have come meanwhile) says the download failed.
    stopUpgradeWithCompletion([completion](UpgradeManager& self, const std::optional<platform::Error>&) {
        if (self.version()->receivedProgress() == -2) self.state_ = UpgradeStateDownloadStopped;
        if (completion) completion();
    });
}

}  // namespace quendle
