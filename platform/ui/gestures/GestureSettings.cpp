/*
 * Holds the default thresholds in a function-local static; recognisers copy them when made, so
 * setStandard affects only later ones.
 */
#include "platform/ui/gestures/GestureSettings.h"

namespace platform::ui {

namespace {
GestureSettings& standardSlot() {
    static GestureSettings settings;
    return settings;
}
}  // namespace

const GestureSettings& GestureSettings::standard() { return standardSlot(); }

void GestureSettings::setStandard(const GestureSettings& settings) { standardSlot() = settings; }

}  // namespace platform::ui
