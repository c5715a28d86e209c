/*
 * Runs the network work around a share message, one task at a time. A posted task takes the
 * sRunning slot in internalMain or joins the waiting queue; the slot is released by the task's
 * destructor, which also starts the next one. Ownership therefore drives the flow: run-loop calls,
 * the time-out, background answers and keepAlive_ hold shared pointers, and a task ends when the
 * last is dropped. Preview tasks fill in the message's URL object and hand the message back to
 * LumoApi::sendMessage.
 */
#include "sdk/lumo/LumoApi/LumoApiTask.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>

#include "platform/console/Console.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/ImageOps.h"
#include "platform/graphics/ImageSource.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "sdk/lumo/LumoApi/LumoApi.h"
#include "sdk/lumo/LumoApi/LumoApiInterface.h"
#include "sdk/lumo/LumoApi/LumoPictureLimits.h"
#include "sdk/lumo/LumoApi/LumoShareSettings.h"

namespace lumo {

namespace g = platform::graphics;

namespace {
std::mutex gWaitingMutex;
// The queue is not destroyed at exit, so tasks still waiting then do not run their destructors
// during static destruction. Callers hold gWaitingMutex while they use the reference.
std::deque<std::shared_ptr<LumoApiTask>>& waiting() {
    static auto* queue = new std::deque<std::shared_ptr<LumoApiTask>>();
    return *queue;
}
const char* const kTimeoutSelector = "onTimeout";
}  // namespace

std::atomic<LumoApiTask*> LumoApiTask::sRunning{nullptr};

size_t LumoApiTask::waitingCount() {
    std::lock_guard lock(gWaitingMutex);
    return waiting().size();
}

// A task destroyed without having held the slot fails the exchange and leaves the queue alone. The
// exchange works on a copy of this because a failure writes the current holder into it.
LumoApiTask::~LumoApiTask() {
    cancelRequest();
    LumoApiTask* self = this;
    if (sRunning.compare_exchange_strong(self, nullptr)) {
        // The slot is free: the next waiting task starts.
        platform::RunLoop::main()->perform([] {
            // next lives outside the locked block because internalMain locks the same mutex when
            // it has to queue again, and std::mutex is not recursive. That happens when another
            // posted task took the slot first; next then goes to the back.
            std::shared_ptr<LumoApiTask> next;
            {
                std::lock_guard lock(gWaitingMutex);
                if (waiting().empty()) return;
                next = std::move(waiting().front());
                waiting().pop_front();
            }
            next->internalMain();
        });
    }
}

void LumoApiTask::postOnMainThread() {
    platform::RunLoop::main()->perform([self = shared_from_this()] { self->internalMain(); });
}

// With A and B posted in a row, A finds the slot null and runs main; B finds A there and is
// queued. The queue's shared pointer then keeps B alive until its turn.
void LumoApiTask::internalMain() {
    LumoApiTask* empty = nullptr;
    if (!sRunning.compare_exchange_strong(empty, this)) {
        std::lock_guard lock(gWaitingMutex);
        waiting().push_back(shared_from_this());
        return;
    }
    main();
}

// The delegate is cleared before the cancel, so that a callback caused by cancelling cannot reach
// the task.
void LumoApiTask::cancelRequest() {
    if (!request) return;
    request->setDelegate({});
    request->cancel();
    // The request may be the one whose callback is running: it is let go once that has returned.
    platform::RunLoop::main()->perform([r = std::move(request)] {});
    request.reset();
}

// ---------------------------------------------------------------- preview tasks

LumoApiURLObject* LumoApiPreviewTask::urlObject() const {
    // Null once the message has been handed on, which is how the callbacks learn that the share is
    // no longer theirs.
    return urlMsg ? dynamic_cast<LumoApiURLObject*>(urlMsg->object.get()) : nullptr;
}

// The request has only a weak pointer to the task. The delayed time-out call holds a strong one,
// so the task and its slot last until resendShareMessage cancels that call or it has fired.
void LumoApiPreviewTask::startRequest(const Value::Dictionary& params, const std::string& method,
                                      const std::string& url, size_t maxResponseBytes) {
    cancelRequest();
    request = KavrinRequest::getRequestWithParams(
        params, method, std::weak_ptr<KavrinRequestDelegate>(std::static_pointer_cast<KavrinRequestDelegate>(shared_from_this())),
        url);
    request->setMaxResponseBytes(maxResponseBytes);
    request->connect();
    platform::RunLoop::main()->performAfterDelay(this, kTimeoutSelector, kTimeout, [self = shared_from_this()] {
        static_cast<LumoApiPreviewTask&>(*self).onTimeout();
    });
}

void LumoApiPreviewTask::onTimeout() {
    cancelRequest();
    resendShareMessage();
}

// A reply and the time-out can both end here, so the message is moved out before sending: a second
// call finds urlObject() null and sends nothing. The cancel comes last because the task may not
// outlive it.
void LumoApiPreviewTask::resendShareMessage() {
    if (urlObject()) {
        auto message = std::move(urlMsg);
        urlMsg.reset();
        message->setAssociatedTask(this);
        LumoApi::sendMessage(message);
    }
    // Drops the pending time-out and with it the last hold on this task.
    platform::RunLoop::main()->cancelPerformRequests(this);
}

std::shared_ptr<LumoApiTaskDownloadURLObjectPreviewData> LumoApiTaskDownloadURLObjectPreviewData::make(
    std::shared_ptr<LumoApiMessage> message) {
    return std::shared_ptr<LumoApiTaskDownloadURLObjectPreviewData>(
        new LumoApiTaskDownloadURLObjectPreviewData(std::move(message)));
}

void LumoApiTaskDownloadURLObjectPreviewData::main() {
    auto* object = urlObject();
    if (!object || !object->previewImageURL) return;
    // A larger picture is not kept: its transfer stops at the bound and the share goes with its
    // address (didFailWithError).
    startRequest({}, "GET", *object->previewImageURL, kMaxPreviewDownload);
}

void LumoApiTaskDownloadURLObjectPreviewData::didLoadRawResponse(KavrinRequest&, const Data& bytes) {
    if (!urlObject()) return resendShareMessage();
    // Only kept when it decodes as a picture of a preview's size, found out off the main thread;
    // the answer holds the task (and its slot) until it is back.
    auto picture = std::make_shared<const Data>(bytes);
    platform::performInBackground(
        [picture] { return g::pictureProblem(g::Bytes(picture->data(), picture->size()), kPreviewPictureLimits); },
        [self = shared_from_this(), picture](const std::string& problem) {
            auto& task = static_cast<LumoApiTaskDownloadURLObjectPreviewData&>(*self);
            // The time-out keeps running during the decoding. If it fired first, the message has
            // gone without the picture and urlObject() is null here.
            if (auto* object = task.urlObject()) {
                if (problem.empty())
                    object->previewImageData = *picture;
                else
                    platform::Console::log("lumo: the preview picture is not kept: " + problem);
            }
            task.resendShareMessage();
        });
}

std::shared_ptr<LumoApiTaskUploadURLObjectPreviewData> LumoApiTaskUploadURLObjectPreviewData::make(
    std::shared_ptr<LumoApiMessage> message) {
    return std::shared_ptr<LumoApiTaskUploadURLObjectPreviewData>(
        new LumoApiTaskUploadURLObjectPreviewData(std::move(message)));
}

// Shrinks the picture to at most 140 by 140, uploads the JPEG as share_image and lets didLoad put
// the returned address into the message. The time-out starts with the upload, so decoding does not
// count towards it.
void LumoApiTaskUploadURLObjectPreviewData::main() {
    auto* object = urlObject();
    if (!object || !object->previewImageData) return;
    // Decoding, scaling and encoding run off the main thread; a picture larger than a preview's
    // size is not decoded and counts as no picture.
    struct Shrunk {
        std::string problem;  // the picture did not decode
        std::optional<Data> jpeg;  // none: it could not be scaled
    };
    platform::performInBackground(
        [picture = *object->previewImageData] {
            Shrunk out;
            const auto image = g::decodeImage(g::Bytes(picture.data(), picture.size()), 1.0, &out.problem,
                                              kPreviewPictureLimits);
            if (image.isNull()) {
                // The answer tells failure from success by this text alone, so a null image
                // without a reason needs one here.
                if (out.problem.empty()) out.problem = "not a picture";
                return out;
            }
            out.problem.clear();
            if (const auto scaled = LumoApiScaleImageToMaxSize(image, 140, 140); !scaled.isNull())
                out.jpeg = g::encodeJpeg(*scaled.bitmap(), 0.8);
            return out;
        },
        [self = shared_from_this()](const Shrunk& shrunk) {
            auto& task = static_cast<LumoApiTaskUploadURLObjectPreviewData&>(*self);
            auto* object = task.urlObject();
            if (!object) return;
            if (!shrunk.problem.empty()) {
                platform::Console::log("lumo: the preview picture is not uploaded: " + shrunk.problem);
                object->previewImageData.reset();
                return task.resendShareMessage();
            }
            if (!shrunk.jpeg) return;
            task.startRequest(Value::Dictionary{{"share_image", Value(*shrunk.jpeg)}}, "POST",
                              LumoShareSettings::current().uploadBase + kPath);
        });
}

// A reply without a string at result.url leaves the address as it was; the message goes on either
// way.
void LumoApiTaskUploadURLObjectPreviewData::didLoad(KavrinRequest&, const Value& result, const Data&) {
    if (auto* object = urlObject())
        if (const auto* url = result["result"]["url"].stringIf()) object->previewImageURL = *url;
    resendShareMessage();
}

// ---------------------------------------------------------------- presence

std::shared_ptr<LumoApiTaskGetLumoUinOnlineStatues> LumoApiTaskGetLumoUinOnlineStatues::make(
    std::vector<std::string> uins, std::weak_ptr<LumoApiInterfaceDelegate> delegate) {
    auto task = std::make_shared<LumoApiTaskGetLumoUinOnlineStatues>();
    task->LumoUins = std::move(uins);
    task->delegate = std::move(delegate);
    return task;
}

// The request holds the task weakly and no time-out is set, so keepAlive_, a pointer to the task
// itself, keeps it and the slot until the reply or failure resets it.
void LumoApiTaskGetLumoUinOnlineStatues::main() {
    cancelRequest();
    keepAlive_ = shared_from_this();
    request = KavrinRequest::getRequestWithParams(
        {}, "GET", std::weak_ptr<KavrinRequestDelegate>(std::static_pointer_cast<KavrinRequestDelegate>(keepAlive_)),
        LumoOpenApiUtility::urlStringWithLumoUinsArray(LumoUins));
    request->connect();
}

void LumoApiTaskGetLumoUinOnlineStatues::didLoadRawResponse(KavrinRequest&, const Data& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    platform::Console::log("resultStr:" + text);
    const auto answer = LumoOpenApiUtility::dictionaryWithReturnString(text, LumoUins);
    if (auto d = delegate.lock()) d->isOnlineResponse(answer);
    keepAlive_.reset();
}

// ---------------------------------------------------------------- scaling

g::Image LumoApiScaleImageToMaxSize(const g::Image& image, double maxW, double maxH) {
    if (image.isNull() || maxW < 0 || maxH < 0) return {};
    double w = image.size().width, h = image.size().height;
    if (image.scale() != 1.0) {
        w *= image.scale();
        h *= image.scale();
    }
    if (w <= maxW && h <= maxH) return image;
    // The shorter side sets the ratio. With a 140 by 140 box, 1000 by 500 gives 140.01 / 500.01,
    // about 0.28, so 280 by 140, cut to 140 by 140. For 1000 by 100 it is about 1.4, so nothing is
    // scaled and the result is 140 by 100. The added 0.01 keeps truncation from landing a pixel
    // short and the divisor from being zero.
    const double ratio = w >= h ? (maxH + 0.01) / (h + 0.01) : (maxW + 0.01) / (w + 0.01);
    auto tw = static_cast<unsigned>(w), th = static_cast<unsigned>(h);
    if (ratio < 1) {
        tw = static_cast<unsigned>(tw * ratio);
        th = static_cast<unsigned>(th * ratio);
    }
    tw = static_cast<unsigned>(std::min<double>(tw, maxW));
    th = static_cast<unsigned>(std::min<double>(th, maxH));
    if (tw == 0 || th == 0) return {};
    double dw = image.pixelWidth(), dh = image.pixelHeight();
    if (ratio < 1) {
        dw *= ratio;
        dh *= ratio;
    }
    // Only made smaller and already upright: average the centre part straight into the preview,
    // reading only the pixels it keeps, instead of drawing the whole picture through a context.
    // The part is where the drawing below would take the preview from.
    if (ratio < 1 && image.orientation() == g::ImageOrientation::Up) {
        const double W = image.pixelWidth(), H = image.pixelHeight();
        // Maps the kept window back to source pixels: for 1000 by 500 shrunk to 280 by 140, the
        // middle 140 columns come from about x 250 to 750. The clamps keep rounding inside the
        // bitmap.
        const double x0 = std::max(0.0, (dw - tw) / 2 * W / dw), x1 = std::min(W, (dw + tw) / 2 * W / dw);
        const double y0 = std::max(0.0, (dh - th) / 2 * H / dh), y1 = std::min(H, (dh + th) / 2 * H / dh);
        if (auto shrunk = g::shrinkBitmap(*image.bitmap(), g::Rect{x0, y0, x1 - x0, y1 - y0}, int(tw), int(th)))
            return g::Image(std::move(*shrunk), 1.0);
    }
    auto context = g::Context::make(g::Size{double(tw), double(th)}, 1.0);
    if (!context) return {};
    // With the origin in the middle of the target, the rotation turns the picture about its centre
    // and the overflow is cut equally on both sides.
    context->translate(tw * 0.5, th * 0.5);
    switch (image.orientation()) {
        case g::ImageOrientation::Down:
        case g::ImageOrientation::DownMirrored: context->rotate(std::numbers::pi); break;
        case g::ImageOrientation::Left:
        case g::ImageOrientation::LeftMirrored: context->rotate(std::numbers::pi / 2); break;
        case g::ImageOrientation::Right:
        case g::ImageOrientation::RightMirrored: context->rotate(-std::numbers::pi / 2); break;
        default: break;
    }
    context->drawImage(g::Image(image.bitmap(), 1.0), g::Rect{-dw / 2, -dh / 2, dw, dh});
    return context->finish();
}

}  // namespace lumo
