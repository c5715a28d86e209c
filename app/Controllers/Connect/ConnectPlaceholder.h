// The Connect storyboard as it stands until the connection screens arrive: a navigation controller
// whose first child is a root container (`ConnectRootViewController`) showing one content screen,
// `ConnectingPlaceholderViewController`. That screen keeps the program's search-and-link loop: it
// looks for boxes, links to the first one that answers, searches again a second after the link
// fails, and shows where it stands in a status line. Without a loopback discovery address it does
// not search unless the link may leave loopback (LinkScope).
//
// `RemoteControlRootContainer` is what the application delegate asks of the root container: a
// fresh connection screen after the background time ran out.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"

namespace quendle {

class RemoteControlRootContainer {
public:
    virtual ~RemoteControlRootContainer() = default;
    // Replaces the content by a new connection screen (on the main thread).
    virtual void transitToInitialization() = 0;
};

// Where the connection screen's progress lines go besides its status line (the program prints
// them). Any thread may report.
void setConnectStatusReporter(std::function<void(const std::string& line)> reporter);

class ConnectingPlaceholderViewController : public platform::ui::ViewController {
public:
    ~ConnectingPlaceholderViewController() override;
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::string statusText() const;

private:
    class Search;
    void show(const std::string& line);
    std::shared_ptr<Search> search_;
    std::weak_ptr<platform::ui::Label> status_;
};

class ConnectRootViewController : public platform::ui::ViewController, public RemoteControlRootContainer {
public:
    void viewDidLoad() override;
    void transitToInitialization() override;
    void changeContentViewControllerToViewController(const std::shared_ptr<platform::ui::ViewController>& next);
    std::shared_ptr<platform::ui::ViewController> currentViewController() const { return current_.lock(); }
    // How many times a new connection screen was asked for (tests).
    int initializationCount() const { return initializations_; }

private:
    std::weak_ptr<platform::ui::ViewController> current_;
    int initializations_ = 0;
};

// Registers the "Connect" storyboard (initial scene: the navigation controller).
void registerConnectScenes();

}  // namespace quendle
