/*
 * Keeps one process-wide set of default answers, built on first use; setting it replaces the whole
 * struct.
 */
#include "platform/ui/ViewControllerBase.h"

namespace platform::ui {

namespace {
InterfaceAnswers& answers() {
    static InterfaceAnswers a;
    return a;
}
}  // namespace

const InterfaceAnswers& ViewControllerBase::defaultAnswers() { return answers(); }
void ViewControllerBase::setDefaultAnswers(const InterfaceAnswers& a) { answers() = a; }

}  // namespace platform::ui
