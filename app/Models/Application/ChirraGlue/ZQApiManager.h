// The application's own layer over the Chirra SDK: the delegate it hands the SDK when a link from
// the Chirra messenger arrives (ZQApiManager), the request builders the messenger hand-off uses
// (ZQApiRequestHandler), the matching answers to a request from the messenger
// (ZQApiResponseHandler) and constructors of the SDK's request, response and message values.
//
// Everything runs on the caller's thread (the main thread in the application).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/graphics/Image.h"
#include "sdk/chirra/Api/ZQApiObject.h"

namespace platform::ui {
class ViewController;
}

namespace quendle {

// What the manager passes on; each call is optional (the defaults do nothing).
class ZQApiManagerDelegate {
public:
    virtual ~ZQApiManagerDelegate() = default;
    virtual void managerDidRecvMessageResponse(const std::shared_ptr<chirra::SendMessageToZQResp>&) {}
    virtual void managerDidRecvAuthResponse(const std::shared_ptr<chirra::SendAuthResp>&) {}
    virtual void managerDidRecvAddCardResponse(const std::shared_ptr<chirra::AddCardToZQCardPackageResp>&) {}
    virtual void managerDidRecvGetMessageReq(const std::shared_ptr<chirra::GetMessageFromZQReq>&) {}
    virtual void managerDidRecvShowMessageReq(const std::shared_ptr<chirra::ShowMessageFromZQReq>&) {}
    virtual void managerDidRecvLaunchFromZQReq(const std::shared_ptr<chirra::LaunchFromZQReq>&) {}
};

class ZQApiManager : public chirra::ZQApiDelegate {
public:
    // Made once for the process.
    static std::shared_ptr<ZQApiManager> sharedManager();

    // Held weakly: a delegate that has gone is simply not called.
    void setDelegate(const std::shared_ptr<ZQApiManagerDelegate>& delegate);
    std::shared_ptr<ZQApiManagerDelegate> delegate() const;

    // Replies by kind (send message, authorisation, add card); others are dropped.
    void onResp(const std::shared_ptr<chirra::BaseResp>& resp) override;
    // Requests by kind (get message, show message, launch); others are dropped.
    void onReq(const std::shared_ptr<chirra::BaseReq>& req) override;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<ZQApiManagerDelegate> delegate_;
};

// ---- constructors of the SDK's values

// A request with bText and scene set; text when bText, else the media message.
std::shared_ptr<chirra::SendMessageToZQReq> requestWithTextOrMediaMessage(
    const chirra::Text& text, const std::shared_ptr<chirra::ZQMediaMessage>& message, bool bText, int32_t scene);
// The same for an answer to the messenger's request (no scene).
std::shared_ptr<chirra::GetMessageFromZQResp> responseWithTextOrMediaMessage(
    const chirra::Text& text, const std::shared_ptr<chirra::ZQMediaMessage>& message, bool bText);
// A media message with title, description, object, extension, action, tag name, then the
// thumbnail (a null image leaves none).
std::shared_ptr<chirra::ZQMediaMessage> messageConstruct(const chirra::Text& title, const chirra::Text& description,
                                                         const std::shared_ptr<chirra::ZQMediaObject>& object,
                                                         const chirra::Text& messageExt,
                                                         const chirra::Text& messageAction,
                                                         const platform::graphics::Image& thumbImage,
                                                         const chirra::Text& mediaTag);

// ---- requests to the messenger; each returns what the SDK's sendReq returns (true: handed over)

// Scenes of a media request.
inline constexpr int32_t kZQSceneChat = 0;
inline constexpr int32_t kZQSceneTimeline = 1;

struct ZQApiRequestHandler {
    using Text = chirra::Text;
    using Bytes = chirra::Bytes;
    using Image = platform::graphics::Image;

    static bool sendText(const Text& text, int32_t scene);
    static bool sendImageData(const Bytes& imageData, const Text& tagName, const Text& messageExt, const Text& action,
                              const Image& thumbImage, int32_t scene);
    static bool sendLinkURL(const Text& url, const Text& tagName, const Text& title, const Text& description,
                            const Image& thumbImage, int32_t scene);
    static bool sendMusicURL(const Text& musicURL, const Text& dataURL, const Text& title, const Text& description,
                             const Image& thumbImage, int32_t scene);
    static bool sendVideoURL(const Text& videoURL, const Text& title, const Text& description, const Image& thumbImage,
                             int32_t scene);
    static bool sendEmotionData(const Bytes& emotionData, const Image& thumbImage, int32_t scene);
    static bool sendFileData(const Bytes& fileData, const Text& fileExtension, const Text& title,
                             const Text& description, const Image& thumbImage, int32_t scene);
    static bool sendAppContentData(const Bytes& data, const Text& extInfo, const Text& extURL, const Text& title,
                                   const Text& description, const Text& messageExt, const Text& messageAction,
                                   const Image& thumbImage, int32_t scene);
    static bool addCardsToCardPackage(const std::vector<std::shared_ptr<chirra::ZQCardItem>>& cards);
    // Sent over the controller with the shared manager as delegate (the SDK's web authorisation
    // when the messenger is missing).
    static bool sendAuthRequestScope(const Text& scope, const Text& state, const Text& openID,
                                     const std::shared_ptr<platform::ui::ViewController>& viewController);
    // Registers the application id and description again first.
    static bool jumpToBizWebviewWithAppID(const Text& appID, const Text& description, const Text& tousrname,
                                          const Text& extMsg);
};

// ---- answers to a request from the messenger; each returns what the SDK's sendResp returns

struct ZQApiResponseHandler {
    using Text = chirra::Text;
    using Bytes = chirra::Bytes;
    using Image = platform::graphics::Image;

    static bool respText(const Text& text);
    static bool respImageData(const Bytes& imageData, const Text& messageExt, const Text& action,
                              const Image& thumbImage);
    static bool respLinkURL(const Text& url, const Text& title, const Text& description, const Image& thumbImage);
    static bool respMusicURL(const Text& musicURL, const Text& dataURL, const Text& title, const Text& description,
                             const Image& thumbImage);
    static bool respVideoURL(const Text& videoURL, const Text& title, const Text& description,
                             const Image& thumbImage);
    static bool respEmotionData(const Bytes& emotionData, const Image& thumbImage);
    static bool respFileData(const Bytes& fileData, const Text& fileExtension, const Text& title,
                             const Text& description, const Image& thumbImage);
    static bool respAppContentData(const Bytes& data, const Text& extInfo, const Text& extURL, const Text& title,
                                   const Text& description, const Text& messageExt, const Text& messageAction,
                                   const Image& thumbImage);
};

}  // namespace quendle
