// A controller that writes every life-cycle call into a shared log, as "<name>.<call>".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controllers/ViewController.h"

namespace platform::ui::test {

using Log = std::shared_ptr<std::vector<std::string>>;

// Records the order of life-cycle calls across controllers: each recording override passes a fixed
// word to add(), which appends it to a log that controllers made with the same pointer share. The
// log must not be null, since add() writes through it unchecked. The remaining overrides answer
// from public fields, so a test can change the answer between calls.
class Recorder : public ViewController {
public:
    // The title is set from name_, because the parameter has already been moved from.
    Recorder(std::string name, Log log) : name_(std::move(name)), log_(std::move(log)) { setTitle(name_); }
    static std::shared_ptr<Recorder> make(std::string name, Log log) {
        return std::make_shared<Recorder>(std::move(name), std::move(log));
    }
    void viewDidLoad() override { add("load"); }
    // A trailing "+" marks an animated call, so "Main.willAppear+" and "Main.willAppear" are
    // different entries.
    void viewWillAppear(bool animated) override { add(animated ? "willAppear+" : "willAppear"); }
    void viewDidAppear(bool animated) override { add(animated ? "didAppear+" : "didAppear"); }
    void viewWillDisappear(bool animated) override { add(animated ? "willDisappear+" : "willDisappear"); }
    void viewDidDisappear(bool animated) override { add(animated ? "didDisappear+" : "didDisappear"); }
    // A null parent gets its own entry, which tells leaving a container from entering one.
    void willMoveToParentViewController(const std::shared_ptr<ViewController>& p) override {
        add(p ? "willMove" : "willMove(null)");
    }
    void didMoveToParentViewController(const std::shared_ptr<ViewController>& p) override {
        add(p ? "didMove" : "didMove(null)");
    }
    void awakeFromNib() override { add("awake"); }
    void prepareForSegue(StoryboardSegue&) override { add("prepare"); }
    unsigned supportedInterfaceOrientations() const override { return orientations; }
    bool shouldAutorotate() const override { return autorotates; }
    StatusBarStyle preferredStatusBarStyle() const override { return style; }

    unsigned orientations = InterfaceOrientationMaskPortrait;
    bool autorotates = true;
    StatusBarStyle style = StatusBarStyle::Default;

private:
    void add(const std::string& what) { log_->push_back(name_ + "." + what); }
    std::string name_;
    Log log_;
};

}  // namespace platform::ui::test
