// The share path's background jobs, one at a time in the whole process: the preview download (a
// link whose preview is only an address waits for the picture, then goes again), the preview
// upload (the mirror image; nothing in this program starts it) and the presence query. The
// running task holds one process-wide slot changed only by compare-and-swap; a task posted while
// another runs waits for it (its caller was already told the share goes later) and starts when
// the slot frees. Everything runs on the main thread but the pictures: a preview is decoded (and,
// for the upload, scaled and encoded) on a background queue, and only within the preview limits
// (LumoPictureLimits.h); a picture beyond them counts as no picture, with a console line.
//
// LumoApiScaleImageToMaxSize brings the shorter side of a picture to the box and cuts what then
// overflows equally on both sides; a picture whose shorter side already fits is only cut.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sdk/lumo/LumoApi/LumoApiMessage.h"

namespace lumo {

class LumoApiInterfaceDelegate;

class LumoApiTask : public KavrinRequestDelegate, public std::enable_shared_from_this<LumoApiTask> {
public:
    static constexpr double kTimeout = 5.0;
    // A preview download larger than this is not kept (the share goes with its address).
    static constexpr size_t kMaxPreviewDownload = 1048576;

    ~LumoApiTask() override;
    // Schedules internalMain on the main run loop; the scheduled call keeps the task alive.
    void postOnMainThread();
    // Takes the running-task slot and runs main, or waits for the slot.
    void internalMain();
    virtual void main() = 0;
    void cancel() {}
    // True while some task holds the slot (tests).
    static bool isRunning() { return sRunning.load() != nullptr; }
    // Tasks waiting for the slot (tests).
    static size_t waitingCount();

protected:
    void cancelRequest();
    std::shared_ptr<KavrinRequest> request;

private:
    static std::atomic<LumoApiTask*> sRunning;
};

// A task that completes a share message and sends it again.
class LumoApiPreviewTask : public LumoApiTask {
public:
    void onTimeout();
    void resendShareMessage();
    void didFailWithError(KavrinRequest&, const Error&) override { resendShareMessage(); }

protected:
    explicit LumoApiPreviewTask(std::shared_ptr<LumoApiMessage> message) : urlMsg(std::move(message)) {}
    void startRequest(const Value::Dictionary& params, const std::string& method, const std::string& url,
                      size_t maxResponseBytes = 0);
    LumoApiURLObject* urlObject() const;
    std::shared_ptr<LumoApiMessage> urlMsg;
};

class LumoApiTaskDownloadURLObjectPreviewData : public LumoApiPreviewTask {
public:
    static std::shared_ptr<LumoApiTaskDownloadURLObjectPreviewData> make(std::shared_ptr<LumoApiMessage> message);
    void main() override;
    void didLoadRawResponse(KavrinRequest&, const Data& bytes) override;

private:
    using LumoApiPreviewTask::LumoApiPreviewTask;
};

class LumoApiTaskUploadURLObjectPreviewData : public LumoApiPreviewTask {
public:
    static constexpr const char* kPath = "/lumoconnectopen/upload_share_image";
    static std::shared_ptr<LumoApiTaskUploadURLObjectPreviewData> make(std::shared_ptr<LumoApiMessage> message);
    ~LumoApiTaskUploadURLObjectPreviewData() override { urlMsg.reset(); }
    void main() override;
    void didLoad(KavrinRequest&, const Value& result, const Data& raw) override;

private:
    using LumoApiPreviewTask::LumoApiPreviewTask;
};

class LumoApiTaskGetLumoUinOnlineStatues : public LumoApiTask {
public:
    static std::shared_ptr<LumoApiTaskGetLumoUinOnlineStatues> make(std::vector<std::string> uins,
                                                                    std::weak_ptr<LumoApiInterfaceDelegate> delegate);
    void main() override;
    void didLoadRawResponse(KavrinRequest&, const Data& bytes) override;
    void didFailWithError(KavrinRequest&, const Error&) override { keepAlive_.reset(); }
    bool wantsDecodedReply() const override { return false; }

private:
    std::vector<std::string> LumoUins;
    std::weak_ptr<LumoApiInterfaceDelegate> delegate;
    std::shared_ptr<LumoApiTask> keepAlive_;  // the query in flight holds its task
};

// Null for a null picture or a negative maximum.
platform::graphics::Image LumoApiScaleImageToMaxSize(const platform::graphics::Image& image, double maxWidth,
                                                     double maxHeight);

}  // namespace lumo
