// RemoteApplicationInfomation: the application in the foreground on the box, as the box reports it
// in the "appInfor" member of its heartbeat replies. A value type; the heartbeat link keeps the
// latest one and echoes its identifier back in every keep-alive and disconnect request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace quendle {

class RemoteApplicationInfomation {
public:
    // The identifier the box uses for "no application".
    static constexpr int32_t kNoApplicationIdentifier = INT32_MIN;

    // Plain creation: identifier 0, mode and type 0, no name.
    RemoteApplicationInfomation() = default;

    // From the "appInfor" member: a dictionary gives its "id" (cut to 32 bits), "mode", "type" and
    // "name"; anything else (no member, or a member that is not a dictionary) gives the record of
    // no application: identifier INT32_MIN, mode and type INT64_MIN.
    explicit RemoteApplicationInfomation(const platform::Value& dictionary);

    bool oldShowScreenMirror() const { return oldShowScreenMirror_; }
    void setOldShowScreenMirror(bool v) { oldShowScreenMirror_ = v; }
    int32_t appIdentifier() const { return appIdentifier_; }
    void setAppIdentifier(int32_t v) { appIdentifier_ = v; }
    const std::optional<std::string>& appName() const { return appName_; }
    void setAppName(std::optional<std::string> v) { appName_ = std::move(v); }
    int64_t appType() const { return appType_; }
    void setAppType(int64_t v) { appType_ = v; }
    int64_t appMode() const { return appMode_; }
    void setAppMode(int64_t v) { appMode_ = v; }

    // Compact form, the body of keep-alive and disconnect requests: {"appInfor": {"id": <id>}},
    // pretty-printed. Never fails for this record's fields.
    std::string simpleData() const;

    // Mode > 0; mode -1 defers to the mirror flag; 0 and other negative modes are not playing.
    bool isPlayingGame() const;
    bool isPlayingMultiplayerGame() const { return isPlayingGame() && appType_ == 1; }
    bool isPlayingSinglePlayerGame() const { return isPlayingGame() && appType_ != 1; }
    // The box's first-setup or settings application is in front.
    bool isOOBE() const;
    // Same identifier and mode, and the mirror flags agree unless the other's mode is a game's.
    bool compareToRemoteAppInfo(const RemoteApplicationInfomation& other) const;

    // Whether to propose that the phone joins the box's own access point because a game runs: never
    // while the phone is on no Wi-Fi or already on a box access point; on a secondary controller
    // only for a multiplayer game. Reads the phone's Wi-Fi name and the heartbeat link, so it is
    // built with the link (library app_models_link), not with the codec.
    static bool shouldTipsDirectConnectingAPWithRemoteAppInfo(const RemoteApplicationInfomation& info);

    std::string description() const;

    friend bool operator==(const RemoteApplicationInfomation&, const RemoteApplicationInfomation&) = default;

private:
    bool oldShowScreenMirror_ = false;
    int32_t appIdentifier_ = 0;
    std::optional<std::string> appName_;
    int64_t appType_ = 0;
    int64_t appMode_ = 0;
};

}  // namespace quendle
