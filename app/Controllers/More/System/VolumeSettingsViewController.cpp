/*
 * Lets the user set the box's volume with a slider and share the app's log files. loadView builds
 * and constrains the views, leaving weak handles in the fields; viewDidLoad dresses them and asks
 * the box for its volume, and the answer sets the slider's range and position. When the slider is
 * moved, its position becomes a whole step that is sent to the current box. A tap on the export
 * area flushes the loggers, lists their files and presents the share sheet.
 */
#include "app/Controllers/More/System/VolumeSettingsViewController.h"

#include <cmath>
#include <limits>

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/ViewLayout.h"
#include "platform/ui/share/ActivityViewController.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::Color;
using A = LayoutAttribute;

namespace {

// A box's figure as the slider's single-precision value, saturated (a maximum of 10^12 stays large
// and finite rather than wrapping).
float sliderFigure(double value) {
    // Positive infinity becomes the largest float; NaN fails the comparison and ends as 0 together
    // with negative infinity.
    if (!std::isfinite(value)) return value > 0 ? std::numeric_limits<float>::max() : 0.0f;
    // Clamped while still a double, because converting a double beyond the float range is
    // undefined.
    return static_cast<float>(std::clamp(value, double{std::numeric_limits<float>::lowest()},
                                         double{std::numeric_limits<float>::max()}));
}

}  // namespace

// Turns a slider position into the whole step to send: 0.5 gives 0, 0.6 gives 1, 1.9 gives 1 and
// 7.99 gives 7. Negative positions give 0.
uint64_t volumeStepForSliderValue(float value) {
    // NaN has to go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    if (value < 1.0f) return value > 0.5f ? 1 : 0;
    // The bound is 2^64, which a float holds exactly, whereas the largest uint64_t would round up
    // to it. Anything smaller fits, so the cast below stays in range.
    if (value >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);  // the fraction dropped
}

std::vector<std::string> logFileURLs(const std::vector<std::string>& paths) {
    std::vector<std::string> urls;
    urls.reserve(paths.size());
    for (const auto& path : paths) urls.push_back("file://" + path);
    return urls;
}

VolumeSettingsViewController::~VolumeSettingsViewController() {
    // The recognizer is also handed to the export area and may outlive this controller, so it must
    // not keep it as its delegate. It is null if loadView never ran.
    if (sharLogGesture) sharLogGesture->setDelegate(nullptr);
    QLogInfo("");
}

void VolumeSettingsViewController::loadView() {
    installViewLayout();
    // The scene's view: the slider row between the two speaker images, the export area below it.
    const auto bounds = Screen::mainScreen()->bounds();
    auto root = View::make(bounds);
    auto low = ImageView::make();
    auto high = ImageView::make();
    auto bar = Slider::make();
    auto exportArea = View::make();
    for (const auto& v : {std::static_pointer_cast<View>(low), std::static_pointer_cast<View>(high),
                          std::static_pointer_cast<View>(bar), exportArea}) {
        // Positions come from the constraints below; constraints derived from the autoresizing
        // mask would clash with them.
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(v);
    }
    bar->setMinimumValue(0);
    // The value is reported when the thumb is let go, so one drag makes one volume request instead
    // of a stream of them.
    bar->setContinuous(false);
    bar->setAccessibilityIdentifier("VolumeSlider");
    exportArea->setAccessibilityIdentifier("ExportLog");
    // The export area reads as a row of the screen: its title, and a line beneath.
    auto exportTitle = Label::make();
    exportTitle->setTranslatesAutoresizingMaskIntoConstraints(false);
    exportTitle->setText(mainBundleText("导出日志"));
    exportTitle->setFont(platform::graphics::Font::systemFont(16));
    exportTitle->setTextColor(Color::whiteColor());
    exportArea->addSubview(exportTitle);
    auto self = std::static_pointer_cast<VolumeSettingsViewController>(shared_from_this());
    bar->addTarget(self, &VolumeSettingsViewController::changeVolume, ControlEvents::ValueChanged);

    // These three are kept by name because later steps need them: viewDidLoad replaces the two
    // side constants, and viewDidAppear reads the top one. The trailing one is written from root
    // to the image, so its constant is a positive inset like the leading one.
    auto leading = equal(low, A::Left, root, A::Left, 15);
    auto trailing = equal(root, A::Right, high, A::Right, 15);
    auto top = equal(bar, A::Top, root, A::Top, 20);
    // The slider has no width of its own; it fills what the images leave. At a width of 320 with
    // insets of 15 it runs from 45 to 275. The export area starts at 20 + 31 + 20 = 71 and is 50
    // high.
    addConstraints(*root, {leading, trailing, top, equal(low, A::CenterY, bar, A::CenterY),
                           equal(high, A::CenterY, bar, A::CenterY), equal(bar, A::Left, low, A::Right, 8),
                           equal(high, A::Left, bar, A::Right, 8), equalToConstant(bar, A::Height, 31),
                           equalToConstant(low, A::Width, 22), equalToConstant(high, A::Width, 22),
                           equal(exportArea, A::Top, bar, A::Bottom, 20), equal(exportArea, A::Left, root, A::Left),
                           equal(exportArea, A::Right, root, A::Right), equalToConstant(exportArea, A::Height, 50),
                           equal(exportTitle, A::Left, exportArea, A::Left, 15),
                           equal(exportArea, A::Right, exportTitle, A::Right, 15),
                           equal(exportTitle, A::Top, exportArea, A::Top), equal(exportTitle, A::Bottom, exportArea, A::Bottom)});
    makesDefaultIndentedSeparator(*exportArea);
    // The fields don't own the views; the locals keep them alive until root, which holds them as
    // subviews, is handed to setView.
    lowImageView = low;
    highImageView = high;
    slider = bar;
    exportLogView = exportArea;
    leadingConstraint = leading;
    trailingConstraint = trailing;
    sliderTopConstraint = top;

    sharLogGesture = TapGestureRecognizer::make();
    sharLogGesture->setDelegate(self);
    sharLogGesture->addTarget(self, &VolumeSettingsViewController::exportLog);
    exportArea->addGestureRecognizer(sharLogGesture);
    setView(root);
}

void VolumeSettingsViewController::viewDidLoad() {
    setTitle(mainBundleText("音量控制"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    if (auto c = leadingConstraint.lock()) c->setConstant(defaultIndentation());
    if (auto c = trailingConstraint.lock()) c->setConstant(defaultIndentation());
    if (auto v = lowImageView.lock()) v->setImage(imageNamed("VolumeLow.png"));
    if (auto v = highImageView.lock()) v->setImage(imageNamed("VolumeHigh.png"));
    if (auto s = slider.lock()) {
        s->setThumbImage(imageNamed("VolumeSliderThumb.png"), ControlState::Normal);
        s->setMinimumTrackImage(imageNamed("VolumeSliderMinimum.png"), ControlState::Normal);
        s->setMaximumTrackImage(imageNamed("VolumeSliderMaximum.png"), ControlState::Normal);
    }
    std::weak_ptr<VolumeSettingsViewController> weak =
        std::static_pointer_cast<VolumeSettingsViewController>(shared_from_this());
    // The box is looked up again when the answer comes, so the slider shows the box that is
    // current then. The error is not examined: the model's figures are shown either way.
    fetchVolumeWithCompletion(Quendle::currentQuendle(), [weak](const std::optional<platform::Error>&) {
        auto self = weak.lock();
        auto box = Quendle::currentQuendle();
        if (!self || !box) return;
        if (auto s = self->slider.lock()) {
            // The maximum goes before the value: a slider keeps its value within its range, so a
            // volume of 30 set against a smaller old maximum would be cut down.
            s->setMaximumValue(sliderFigure(box->volumeMaximumValue()));
            s->setValue(sliderFigure(box->volume()), false);
        }
    });
}

void VolumeSettingsViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    std::weak_ptr<VolumeSettingsViewController> weak =
        std::static_pointer_cast<VolumeSettingsViewController>(shared_from_this());
    // The screen can appear many times, and each run would add another border. It waits for this
    // moment because the slider's frame height is known only after layout.
    performOnce(*this, [weak] {
        auto self = weak.lock();
        auto top = self ? self->sliderTopConstraint.lock() : nullptr;
        auto s = self ? self->slider.lock() : nullptr;
        if (!top || !s) return;
        const double leading = self->leadingConstraint.lock() ? self->leadingConstraint.lock()->constant() : 0;
        const double trailing = self->trailingConstraint.lock() ? self->trailingConstraint.lock()->constant() : 0;
        // The line's top inset is the gap above the slider, its height and the same gap again: 2 *
        // 20 + 31 = 71, exactly where the export area starts. Changing the gap below the slider in
        // loadView alone would part the two.
        addBorderWithBorderPosition(*self->view(), 1, separatorColor(),
                                    {2 * top->constant() + s->frame().size.height, leading, 0, trailing});
    });
}

void VolumeSettingsViewController::changeVolume(Control& sender) {
    // The sender arrives as a plain Control; anything but a slider is ignored.
    auto* s = dynamic_cast<Slider*>(&sender);
    if (!s) return;
    changeVolumeToValue(Quendle::currentQuendle(), volumeStepForSliderValue(s->value()));
}

void VolumeSettingsViewController::exportLog(GestureRecognizer&) {
    // The loggers keep lines in memory (only errors are written at once): the files are brought up
    // to date before they are listed, and again whenever the sheet reads them, so the sizes shown
    // and every copy saved hold each line logged before that moment.
    logging::flushLoggers();
    auto logger = LogManager::fileLogger();
    std::vector<platform::Value> items;
    // Without a file logger the list stays empty, and the sheet is still presented.
    if (logger) {
        for (auto& url : logFileURLs(logger->sortedLogFilePaths())) items.emplace_back(std::move(url));
    }
    // Must stay ahead of the next statement, which moves the items away and would leave no count
    // to log. The line itself comes after the first flush; the flush in the read handler covers
    // it.
    QLogInfo("Sharing %lu log files", static_cast<unsigned long>(items.size()));
    auto sheet = ActivityViewController::make(std::move(items), {});
    sheet->setItemsWillBeReadHandler([] { logging::flushLoggers(); });
    safePresentViewController(std::static_pointer_cast<ViewController>(shared_from_this()), sheet, true, nullptr);
}

}  // namespace quendle
