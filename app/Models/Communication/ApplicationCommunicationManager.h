// ApplicationCommunicationManager: hands the box's messenger requests to the
// two messenger applications.
//
// This build records each request (in order, process-wide) instead of calling
// the messengers' libraries; the remote-input coordinator calls it as it would
// the full hand-off, and tests read the record.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Models/Communication/MessengerMessages.h"
#include "platform/core/Object.h"

namespace quendle {

class ApplicationCommunicationManager : public platform::Object {
public:
    static std::shared_ptr<ApplicationCommunicationManager> make() {
        return std::make_shared<ApplicationCommunicationManager>();
    }

    void openChirraAppScanning();
    void openChirraApp();
    void openLumoApp();
    void shareWithMessage(const ShareMessage& message);

    // "openChirraAppScanning", "openChirraApp", "openLumoApp",
    // "shareWithMessage:<target bytes>".
    static std::vector<std::string> recordedCalls();
    static void clearRecordedCalls();

private:
    static void record(std::string call);
};

}  // namespace quendle
