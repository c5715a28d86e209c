/*
 * Drives one process-wide panel whose views and status live in a single State. The show calls go
 * through present, which builds the views on first use, lays them out for the kind and text, and
 * fades the window in when no panel was up. A success or error mark also posts a delayed request
 * that calls dismiss; a newer show or dismiss cancels it. Dismiss either hides the window at once
 * or starts a fade whose completion checks the generation before it hides anything, so a panel put
 * up meanwhile stays.
 */
#include "platform/ui/hud/ProgressHUD.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Clock.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Path.h"
#include "platform/runtime/RunLoop.h"
#include "platform/text/Unicode.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/render/Renderer.h"

namespace platform::ui {

namespace {

constexpr const char* kDismissSelector = "dismiss";
constexpr double kPanelSide = 100;
constexpr double kPanelWidthWithText = 180;

// The window takes no touches: what lies beneath stays usable.
class HUDWindow : public Window {
public:
    explicit HUDWindow(const Rect& frame) : Window(frame) {}
    std::shared_ptr<View> hitTest(Point, const Event*) override { return nullptr; }
    std::string className() const override { return "ProgressHUDWindow"; }
};

// The success tick or the error cross, drawn in white.
class MarkView : public View, public DrawsContent {
public:
    explicit MarkView(const Rect& frame) : View(frame) {}
    ProgressHUDKind kind = ProgressHUDKind::Success;
    std::string className() const override { return "ProgressHUDMark"; }
    std::vector<std::string> dumpAttributes() const override {
        auto a = View::dumpAttributes();
        a.push_back(std::string("mark=") + toString(kind));
        return a;
    }
    void drawContent(graphics::Context& c, const Rect& b) const override {
        graphics::Path path;
        // Points are fractions of the bounds, so the mark scales with its frame: at 28 by 28 the
        // tick runs from (4.2, 15.4) through (11.2, 22.4) to (23.8, 5.6).
        double w = b.size.width, h = b.size.height;
        if (kind == ProgressHUDKind::Success) {
            path.moveTo({w * 0.15, h * 0.55});
            path.lineTo({w * 0.4, h * 0.8});
            path.lineTo({w * 0.85, h * 0.2});
        } else {
            path.moveTo({w * 0.2, h * 0.2});
            path.lineTo({w * 0.8, h * 0.8});
            path.moveTo({w * 0.8, h * 0.2});
            path.lineTo({w * 0.2, h * 0.8});
        }
        c.setStrokeColor(Color::whiteColor());
        c.setLineWidth(3);
        c.strokePath(path);
    }
};

// The views are null until build has run. Kind turns None as soon as a dismissal starts, so during
// a fade-out the window is still on screen while the state already counts as not shown.
struct State {
    std::shared_ptr<HUDWindow> window;
    std::shared_ptr<View> panel;
    std::shared_ptr<ActivityIndicatorView> spinner;
    std::shared_ptr<MarkView> mark;
    std::shared_ptr<Label> label;
    ProgressHUDKind kind = ProgressHUDKind::None;
    std::string status;
    std::vector<ProgressHUD::Record> history;
    uint64_t generation = 0;  // bumped by every show and dismiss: a stale fade-out leaves the window
};

State& state() {
    static State s;
    return s;
}

// The key under which the delayed dismissal is posted and cancelled. The State is static and reset
// assigns into it, so the address stays the same for the whole run.
const void* identity() { return &state(); }

void build(State& s) {
    if (s.window) return;
    s.window = View::create<HUDWindow>(Screen::mainScreen()->bounds());
    s.window->setWindowLevel(kProgressHUDWindowLevel);
    s.window->setBackgroundColor(Color::clear());
    s.panel = View::make();
    s.panel->setBackgroundColor(Color::rgba(0, 0, 0, 0.8));
    s.panel->layer()->setCornerRadius(10);
    s.window->addSubview(s.panel);
    s.spinner = ActivityIndicatorView::make(ActivityIndicatorViewStyle::WhiteLarge);
    s.mark = View::create<MarkView>(Rect{0, 0, 28, 28});
    s.label = Label::make();
    s.label->setTextColor(Color::whiteColor());
    s.label->setFont(graphics::Font::systemFont(15));
    s.label->setTextAlignment(graphics::TextAlignment::Center);
    s.label->setNumberOfLines(0);
    s.panel->addSubview(s.spinner);
    s.panel->addSubview(s.mark);
    s.panel->addSubview(s.label);
}

void place(State& s) {
    bool hasText = !s.status.empty();
    double width = hasText ? kPanelWidthWithText : kPanelSide;
    s.label->setText(s.status);
    // The huge height leaves only the width as a limit: 180 less 12 on each side gives 156 for the
    // text to wrap in.
    Size text = hasText ? s.label->sizeThatFits({width - 24, 1e6}) : Size{0, 0};
    // Text 18 high gives 24 + 37 + 10 + 18 + 16 = 105; anything up to 13 high stays at the minimum
    // of 100.
    double height = hasText ? std::max(kPanelSide, 24 + 37 + 10 + text.height + 16) : kPanelSide;
    Rect screen = s.window->bounds();
    s.panel->setFrame({std::round((screen.size.width - width) / 2), std::round((screen.size.height - height) / 2),
                       width, height});
    // With text the icon sits 20 below the top; without, the 37 high spinner is centred, at 31.5
    // in a panel of 100. The mark is 28 high, and 4.5 more puts its middle on the spinner's.
    double iconTop = hasText ? 20 : (height - 37) / 2;
    s.spinner->setFrame({(width - 37) / 2, iconTop, 37, 37});
    s.mark->setFrame({(width - 28) / 2, iconTop + 4.5, 28, 28});
    s.label->setFrame({12, iconTop + 37 + 10, width - 24, std::ceil(text.height)});
    s.label->setHidden(!hasText);
    bool progress = s.kind == ProgressHUDKind::Progress;
    s.mark->kind = s.kind;
    s.mark->setHidden(progress);
    s.mark->setNeedsDisplay();
    if (progress) s.spinner->startAnimating();
    else s.spinner->stopAnimating();
}

void present(ProgressHUDKind kind, const std::string& status) {
    auto& s = state();
    build(s);
    RunLoop::main()->cancelPerformRequests(identity(), kDismissSelector);
    ++s.generation;
    // Must be read before kind changes. Replacing a visible panel swaps its content without a new
    // fade, while a show during a fade-out counts as not shown and fades in from zero.
    bool wasShown = s.kind != ProgressHUDKind::None;
    s.kind = kind;
    s.status = status;
    s.history.push_back({Clock::uptime(), kind, status});
    place(s);
    if (!wasShown) {
        s.window->setBounds({{0, 0}, Screen::mainScreen()->bounds().size});
        s.window->setHidden(false);
        s.window->setAlpha(0);
        auto window = s.window;
        View::animate(ProgressHUD::kFadeDuration, 0, AnimationOptions::AllowUserInteraction,
                      [window] { window->setAlpha(1); });
    }
    if (kind == ProgressHUDKind::Success || kind == ProgressHUDKind::Error)
        RunLoop::main()->performAfterDelay(identity(), kDismissSelector, ProgressHUD::displayDuration(status),
                                           [] { ProgressHUD::dismiss(); });
}

}  // namespace

const char* toString(ProgressHUDKind kind) {
    switch (kind) {
        case ProgressHUDKind::None: return "none";
        case ProgressHUDKind::Progress: return "progress";
        case ProgressHUDKind::Success: return "success";
        case ProgressHUDKind::Error: return "error";
    }
    return "none";
}

void ProgressHUD::show() { present(ProgressHUDKind::Progress, {}); }
void ProgressHUD::showWithStatus(const std::string& status) { present(ProgressHUDKind::Progress, status); }
void ProgressHUD::showSuccessWithStatus(const std::string& status) { present(ProgressHUDKind::Success, status); }
void ProgressHUD::showErrorWithStatus(const std::string& status) { present(ProgressHUDKind::Error, status); }

void ProgressHUD::dismiss() {
    auto& s = state();
    RunLoop::main()->cancelPerformRequests(identity(), kDismissSelector);
    // A second dismissal, or one with nothing up, ends here and adds no record. Past this point a
    // show has run, so the window and spinner exist.
    if (s.kind == ProgressHUDKind::None) return;
    s.kind = ProgressHUDKind::None;
    s.history.push_back({Clock::uptime(), ProgressHUDKind::None, s.status});
    s.status.clear();
    uint64_t generation = ++s.generation;
    auto window = s.window;
    // A panel that has not shown yet (put up and taken down in one turn: a quick fetch) goes
    // without a frame of it drawn.
    if (window->presentationAlphaAt(Clock::mediaTime()) < 0.01) {
        // The fade-in may still be pending on the layer and would go on driving the alpha if it
        // were left.
        window->layer()->removeAllAnimations();
        window->setAlpha(0);
        window->setHidden(true);
        s.spinner->stopAnimating();
        return;
    }
    // Otherwise it fades out from where it stands, whole: the spinner goes with the panel, never
    // before it (an empty dark square for the length of the fade).
    View::animate(kFadeDuration, 0, AnimationOptions::AllowUserInteraction | AnimationOptions::BeginFromCurrentState,
                  [window] { window->setAlpha(0); },
                  [generation, window](bool) {
                      auto& now = state();
                      // A show or dismiss since this fade began has raised the count, and the
                      // window is then that later call's to hide.
                      if (now.generation != generation) return;
                      window->setHidden(true);
                      now.spinner->stopAnimating();
                  });
}

bool ProgressHUD::isVisible() { return state().kind != ProgressHUDKind::None; }
ProgressHUDKind ProgressHUD::kind() { return state().kind; }
std::string ProgressHUD::status() { return state().status; }
std::shared_ptr<Window> ProgressHUD::window() { return state().window; }
const std::vector<ProgressHUD::Record>& ProgressHUD::history() { return state().history; }

// Counts UTF-16 units, so a character outside the basic plane counts twice. 10 units give 1.1 and
// are raised to 1.5 s, 40 give 2.9 s, 100 give 6.5 and are cut to 5 s.
double ProgressHUD::displayDuration(const std::string& status) {
    double characters = static_cast<double>(utf16Length(status));
    return std::clamp(0.5 + 0.06 * characters, 1.5, 5.0);
}

void ProgressHUD::reset() {
    // Cancelled first: a request left in the run loop would later dismiss whatever panel was up by
    // then.
    RunLoop::main()->cancelPerformRequests(identity(), kDismissSelector);
    state() = State{};
}

}  // namespace platform::ui
