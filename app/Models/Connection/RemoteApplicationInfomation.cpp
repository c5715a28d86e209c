/*
 * Turns the box's loosely typed application record into fixed fields, writes the identifier back
 * out as JSON, and answers questions about the record from its mode, name and mirror flag. The
 * mirror flag is not read from the dictionary; it stays false until its setter is called.
 */
#include "app/Models/Connection/RemoteApplicationInfomation.h"

#include "app/Libraries/Wire/WireJSON.h"

namespace quendle {

RemoteApplicationInfomation::RemoteApplicationInfomation(const platform::Value& dictionary) {
    if (!dictionary.isDictionary()) {
        appIdentifier_ = kNoApplicationIdentifier;
        // INT64_MIN is neither above 0 nor -1, so this record never counts as playing.
        appMode_ = INT64_MIN;
        appType_ = INT64_MIN;
        return;
    }
    // "id" is a 32-bit identifier on the box: a wider number keeps its low 32 bits.
    appIdentifier_ = static_cast<int32_t>(wire::integerValue(dictionary["id"]).value_or(0));
    // A value that yields no integer becomes 0, which reads as not playing.
    appMode_ = wire::integerValue(dictionary["mode"]).value_or(0);
    appType_ = wire::integerValue(dictionary["type"]).value_or(0);
    appName_ = wire::textValue(dictionary["name"]);
}

std::string RemoteApplicationInfomation::simpleData() const {
    platform::Value body;
    platform::Value app;
    app.set("id", appIdentifier_);
    body.set("appInfor", std::move(app));
    // Integers and dictionaries always serialise.
    return *body.toJSON(true);
}

bool RemoteApplicationInfomation::isPlayingGame() const {
    if (appMode_ > 0) return true;
    if (appMode_ == -1) return oldShowScreenMirror_;
    return false;
}

bool RemoteApplicationInfomation::isOOBE() const {
    if (!appName_) return false;
    return appName_->find("com.kavrin.ludoria.provison") != std::string::npos ||
           appName_->find("com.android.settings") != std::string::npos;
}

bool RemoteApplicationInfomation::compareToRemoteAppInfo(const RemoteApplicationInfomation& other) const {
    if (appIdentifier_ != other.appIdentifier_ || appMode_ != other.appMode_) return false;
    // Both modes are equal by now. With mode 2 differing mirror flags still match; with 0 or -1
    // the flags must agree.
    return (other.appMode_ != 0 && other.appMode_ != -1) ||
           oldShowScreenMirror_ == other.oldShowScreenMirror_;
}

std::string RemoteApplicationInfomation::description() const {
    return "<RemoteApplicationInfomation id=" + std::to_string(appIdentifier_) +
           " name=" + appName_.value_or("(none)") + " mode=" + std::to_string(appMode_) +
           " type=" + std::to_string(appType_) + " mirror=" + (oldShowScreenMirror_ ? "YES" : "NO") + ">";
}

}  // namespace quendle
