// Shared set-up of the control channel's tests: a temporary application container for the whole
// run, the application log sink on the console only with its lines captured, and a delegate that
// records what the channel reports.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "platform/console/Console.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/AppContainer.h"

namespace quendle::testing {

// The console lines of the application log sink.
class CapturedLog {
public:
    // The log is a function-local static, built on first use and kept for the whole run, so lines
    // gather across tests until clear() is called.
    static CapturedLog& shared() {
        static CapturedLog log;
        return log;
    }
    std::vector<std::string> lines() {
        // The flush comes before the lock because lines land through add(), which takes the same
        // non-recursive mutex; waiting for them with it held could deadlock.
        LoggingClient::sharedClient()->flush();  // let queued lines land
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        // Without this flush, lines logged before the call could land after the clearing and be
        // taken for new ones.
        LoggingClient::sharedClient()->flush();
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Searches a copy taken by lines(), so it flushes first and holds no lock while searching. The
    // text must lie within one line.
    bool contains(const std::string& text) {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Registered as a global environment, it is set up by GoogleTest once before the first test and
// torn down after the last, so the tests share one container and one log.
class ControlTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        container_ = std::make_unique<platform::TemporaryAppContainer>();
        // The sink is in place before the log is switched to the console, so no line of that
        // output misses the capture.
        platform::Console::setSink([](const std::string& line) { CapturedLog::shared().add(line); });
        LoggingClient::sharedClient()->setType(LoggingClient::kConsole);
    }
    void TearDown() override {
        // Queued lines must land while the sink is still installed, or they would miss the
        // capture.
        LoggingClient::sharedClient()->flush();
        platform::Console::setSink(nullptr);
    }

private:
    std::unique_ptr<platform::TemporaryAppContainer> container_;
};

// Records every report of the channel, in order, as short texts.
class RecordingDelegate : public DefaultTCPManagerDelegate {
public:
    void defaultTCPManager(DefaultTCPManager&, const std::string& host) override { add("connect " + host); }
    // An empty error is stored too, so errors_ gains one entry for each "disconnect" event. One
    // lock covers both pushes, so no reader sees the event without its error.
    void defaultTCPManager(DefaultTCPManager&, const std::optional<platform::Error>& error) override {
        std::lock_guard lock(mutex_);
        errors_.push_back(error);
        events_.push_back("disconnect");
    }
    void defaultTCPManager(DefaultTCPManager&, const DefaultTCPMessage& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        events_.push_back("message");
    }
    void defaultTCPManagerDidWriteMessage(DefaultTCPManager&) override { add("write"); }
    void defaultTCPManagerDidAcceptNewSocket(DefaultTCPManager&) override { add("accept"); }

    // NotificationRecorder adds its texts here as well, which puts notifications and delegate
    // calls into a single order.
    void add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::optional<platform::Error>> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    std::vector<DefaultTCPMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    size_t count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_) n += e == event;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::optional<platform::Error>> errors_;
    std::vector<DefaultTCPMessage> messages_;
};

// Adds the channel's two notifications to a delegate's event list, so that tests see their order.
class NotificationRecorder {
public:
    // Both callbacks capture this, so the recorder must stay at its address until its destructor
    // has removed them.
    explicit NotificationRecorder(std::shared_ptr<RecordingDelegate> into) : into_(std::move(into)) {
        auto& center = platform::NotificationCenter::defaultCenter();
        connect_ =
            center.addObserver(DefaultTCPManager::kDidConnectNotification, nullptr, nullptr,
                               [this](const platform::Notification&) { into_->add("connect notification"); });
        disconnect_ = center.addObserver(
            DefaultTCPManager::kDidDisconnectNotification, nullptr, nullptr,
            [this](const platform::Notification&) { into_->add("disconnect notification"); });
    }
    // Runs before the members are destroyed, so the observers are removed while into_ still
    // exists.
    ~NotificationRecorder() {
        platform::NotificationCenter::defaultCenter().removeObserver(connect_);
        platform::NotificationCenter::defaultCenter().removeObserver(disconnect_);
    }

private:
    std::shared_ptr<RecordingDelegate> into_;
    std::shared_ptr<platform::NotificationObserver> connect_;
    std::shared_ptr<platform::NotificationObserver> disconnect_;
};

inline platform::Data bytesOf(const std::string& s) { return platform::Data(s.begin(), s.end()); }
inline std::string textOf(const DefaultTCPMessageAppendedData* record) {
    return record ? record->data() : std::string("<none>");
}

}  // namespace quendle::testing
