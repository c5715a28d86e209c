// SceneManger: switches whole-window scenes (tutorial, splash, the connection scenes, the log-out
// screen, a pad) by installing a new root controller in the application's window, and answers an
// ApplicationObserver as its delegate. The start-up and the root container do this work themselves
// (the root container keeps the window's root and swaps its content instead); the manager offers
// the same role as a self-contained service. Its connection transitions install the connecting
// screen itself as the window's root.
//
// Every switch runs on the main thread; a controller presented over the current root is dismissed
// first. A change of the phone's Wi-Fi replaces the observer, so that no pad type or alert of the
// old one survives it.
#pragma once

#include <atomic>
#include <memory>

#include "app/Models/Application/ApplicationObserver.h"

namespace platform {
class Notification;
}

namespace quendle {

class Quendle;

class SceneManger : public platform::Object, public ApplicationObserverDelegate {
public:
    static std::shared_ptr<SceneManger> sharedManger();
    ~SceneManger() override;

    bool isConnected() const { return connected_.load(); }
    const std::shared_ptr<ApplicationObserver>& applicationObserver() const { return observer_; }

    void transitToTutorial();
    void transitToSplash();
    void transitToConnection();
    void transitToDisconnection();
    void transitToConnectionAfterDisconnection();
    void transitToConnectionAndBeMaster();
    void transitToConnectionWithQuendle(const std::shared_ptr<Quendle>& quendle);
    void transitToTrackpad();

    void SSIDDidChangeNotification(const platform::Notification& notification);

    std::shared_ptr<platform::ui::ViewController> sourceViewControllerForApplicationObserver(
        ApplicationObserver& observer) override;
    bool shouldStartObservingForApplicationObserver(ApplicationObserver& observer) override;
    bool shouldJoinGameForApplicationObserver(ApplicationObserver& observer) override;

    // A manager of its own, not the shared one (tests).
    static std::shared_ptr<SceneManger> make();

private:
    SceneManger() = default;
    void start();
    void useNewObserver();
    // Installs what `make` builds as the window's root, on the main thread, after dismissing what the
    // current root presents; `make` runs when the root is installed and may return none (nothing then).
    void install(std::function<std::shared_ptr<platform::ui::ViewController>()> make,
                 std::function<void()> after = nullptr);

    std::atomic<bool> connected_{false};
    std::shared_ptr<ApplicationObserver> observer_;
};

}  // namespace quendle
