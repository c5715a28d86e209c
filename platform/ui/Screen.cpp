/*
 * Keeps the main screen's size, scale and interface orientation, and a process-wide record of how
 * the device is held. Bounds are worked out from the portrait size on each call, so turning the
 * screen never alters the stored size. A device turn runs through setOrientation: it stores the
 * value, posts the notification if someone asked for it, then has a launched application rotate.
 */
#include "platform/ui/Screen.h"

#include <atomic>

#include "platform/console/Console.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"

namespace platform::ui {

std::shared_ptr<Screen> Screen::mainScreen() {
    static std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    return screen;
}

// Nothing is stored until size and scale both pass, so a refused call leaves the previous phone in
// place. The orientation isn't touched: 667x375 at scale 2 is stored as 375x667 and doesn't turn
// the screen to landscape.
bool Screen::configure(Size size, double scale) {
    // A phone is the same phone either way round: a landscape size names its portrait one.
    const Size portraitSize = size.width > size.height ? Size{size.height, size.width} : size;
    bool sizeOk = portraitSize.width >= 320 && portraitSize.width <= 414 && portraitSize.height >= 480 &&
                  portraitSize.height <= 736;
    if (!sizeOk || (scale != 2 && scale != 3)) {
        Console::log("Screen: refused a screen of " + graphics::toString(size) + " points at scale " +
                     std::to_string(scale) + " (phones measure 320x480 to 414x736 at scale 2 or 3)");
        return false;
    }
    portrait_ = portraitSize;
    scale_ = scale;
    return true;
}

void Screen::reset() {
    portrait_ = {375, 667};
    scale_ = 2;
    orientation_ = 1;
}

// With 375x667 stored, orientation 3 gives 667x375. Values other than 3 and 4 read as portrait,
// since the setter checks no range.
Rect Screen::bounds() const {
    bool landscape = orientation_ == 3 || orientation_ == 4;
    return landscape ? Rect{0, 0, portrait_.height, portrait_.width} : Rect{0, 0, portrait_.width, portrait_.height};
}

void Screen::setInterfaceOrientation(int64_t orientation) { orientation_ = orientation; }

// ------------------------------------------------------------------------------------ device sensor

namespace {
std::atomic<int64_t> deviceOrientation{DeviceOrientationPortrait};
std::atomic<int> generating{0};
}  // namespace

int64_t DeviceOrientationSensor::orientation() { return deviceOrientation.load(); }

void DeviceOrientationSensor::setOrientation(int64_t orientation) {
    // Storing and fetching the old value in one step means that two threads setting the same new
    // value can't both see a change.
    int64_t old = deviceOrientation.exchange(orientation);
    if (old == orientation) return;
    if (generating.load() > 0) NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    int64_t interface = interfaceOrientationForDevice(orientation);
    auto app = Application::shared();
    if (interface != 0 && app->isLaunched()) app->rotateInterface(interface, true);
}

void DeviceOrientationSensor::beginGeneratingNotifications() { ++generating; }

// An end at count zero is ignored; going to -1 would make the next begin reach only 0 and leave
// notifications off.
void DeviceOrientationSensor::endGeneratingNotifications() {
    if (generating.load() > 0) --generating;
}

bool DeviceOrientationSensor::isGeneratingNotifications() { return generating.load() > 0; }

// Posts nothing and rotates nothing; the main screen's interface orientation needs its own reset.
void DeviceOrientationSensor::reset() {
    deviceOrientation = DeviceOrientationPortrait;
    generating = 0;
}

int64_t interfaceOrientationForDevice(int64_t d) {
    // Device landscape left (home button right) shows the interface in landscape right: the
    // platform's numbers for the two happen to coincide.
    return d >= 1 && d <= 4 ? d : 0;
}

}  // namespace platform::ui
