/*
 * Keeps each setting in a function-local static that reads its environment variable once, on first
 * use by getter or setter; later changes to the environment have no effect.
 */
#include "platform/ui/web/PageLimits.h"

#include <cmath>
#include <cstdlib>

namespace platform::ui::web {

namespace {

double secondsFromEnvironment(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The whole text must be a positive, finite number: "2.5" is taken, while "5s", "0" and "inf"
    // give the fallback.
    return *end == '\0' && std::isfinite(seconds) && seconds > 0 ? seconds : fallback;
}

double& currentBudget() {
    static double seconds = secondsFromEnvironment("QUENDLE_PAGE_SCRIPT_BUDGET", kPageScriptTimeBudget);
    return seconds;
}

double& currentAnswerWait() {
    static double seconds = secondsFromEnvironment("QUENDLE_PAGE_ANSWER_WAIT", kPageAnswerWait);
    return seconds;
}

}  // namespace

double pageScriptTimeBudget() { return currentBudget(); }

void setPageScriptTimeBudget(double seconds) {
    // A value out of range restores the built-in constant, not what the environment had set.
    currentBudget() = std::isfinite(seconds) && seconds > 0 ? seconds : kPageScriptTimeBudget;
}

double pageAnswerWait() { return currentAnswerWait(); }

void setPageAnswerWait(double seconds) {
    currentAnswerWait() = std::isfinite(seconds) && seconds > 0 ? seconds : kPageAnswerWait;
}

}  // namespace platform::ui::web
