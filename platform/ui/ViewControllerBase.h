// ViewControllerBase: what the toolkit core needs of a screen controller. The controllers library
// (ViewController and its kin) derives from it; the core uses it for the window's root controller:
// its view, rotation questions, status bar answers and size transitions.
#pragma once

#include <memory>

#include "platform/ui/Responder.h"
#include "platform/ui/Types.h"

namespace platform::ui {

// Orientation masks: bit (1 << interface orientation).
enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1u << 1,
    InterfaceOrientationMaskPortraitUpsideDown = 1u << 2,
    InterfaceOrientationMaskLandscapeRight = 1u << 3,
    InterfaceOrientationMaskLandscapeLeft = 1u << 4,
    InterfaceOrientationMaskLandscape = (1u << 3) | (1u << 4),
    InterfaceOrientationMaskAll = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
    InterfaceOrientationMaskAllButUpsideDown = (1u << 1) | (1u << 3) | (1u << 4),
};

enum class StatusBarStyle : int { Default = 0, LightContent = 1 };

// The answers of a controller whose class declares none of its own.
struct InterfaceAnswers {
    bool shouldAutorotate = true;
    unsigned supportedInterfaceOrientations = InterfaceOrientationMaskPortrait;
    bool prefersStatusBarHidden = false;
    StatusBarStyle preferredStatusBarStyle = StatusBarStyle::Default;
};

class ViewControllerBase : public Responder {
public:
    // The controller's view (loaded on first use by the controllers library).
    virtual std::shared_ptr<View> rootView() = 0;

    // The answers below default to these, for every controller of the process, the toolkit's own
    // containers included. The platform's are the values above; an application may install its own
    // once, before its first screen (main thread). A class that declares an answer keeps it.
    static const InterfaceAnswers& defaultAnswers();
    static void setDefaultAnswers(const InterfaceAnswers& answers);

    virtual bool shouldAutorotate() const { return defaultAnswers().shouldAutorotate; }
    virtual unsigned supportedInterfaceOrientations() const {
        return defaultAnswers().supportedInterfaceOrientations;
    }
    virtual bool prefersStatusBarHidden() const { return defaultAnswers().prefersStatusBarHidden; }
    virtual StatusBarStyle preferredStatusBarStyle() const { return defaultAnswers().preferredStatusBarStyle; }
    // The orientation (1-4) the interface turns to when this controller comes on screen while the
    // current one is not among its supported ones; 0: the first supported one (portrait, then
    // landscape right, landscape left, upside down).
    virtual int64_t preferredInterfaceOrientationForPresentation() const { return 0; }
    // The controller whose answers to the four questions above count: containers and presenting
    // controllers hand them to the controller on top. Default: this one.
    virtual const ViewControllerBase& interfaceAnswerer() const { return *this; }

    // The window's size is about to change to `size` (rotation).
    virtual void viewWillTransitionToSize(Size /*size*/,
                                          const std::shared_ptr<TransitionCoordinator>& /*coordinator*/) {}

    // The window installed (true) or removed (false) this controller as its root. The controllers
    // library sends its appearance calls from here.
    virtual void rootInstalled(Window& /*window*/, bool /*installed*/) {}
};

}  // namespace platform::ui
