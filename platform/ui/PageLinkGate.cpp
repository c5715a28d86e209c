#include "platform/ui/PageLinkGate.h"

#include "platform/console/Console.h"
#include "platform/text/Unicode.h"

namespace platform::ui {

namespace {
// What a console line shows of a refused link: its scheme alone (the rest may carry what the page
// knows of the user), at most a few bytes of it.
std::string schemePart(const std::string& url) {
    const size_t colon = url.find(':');
    const std::string_view scheme = utf8Prefix(std::string_view(url).substr(0, colon), 32);
    return std::string(scheme) + (colon == std::string::npos || scheme.size() < colon ? "…" : ":");
}
}  // namespace

PageLinkGate::PageLinkGate() : gate_(kPageLinkInterval, 1, kPageLinkInterval) {}

bool PageLinkGate::mayOpen(const std::string& url) {
    RateGate::Verdict verdict;
    {
        std::lock_guard lock(mutex_);
        verdict = gate_.pass();
    }
    if (verdict.allowed) return true;
    if (verdict.tell) {
        std::string line = "page link: refused a page's link into another application (" + schemePart(url) +
                           "): pages open one per user action, or one each " +
                           std::to_string(static_cast<int>(kPageLinkInterval)) + " s";
        if (verdict.untold > 0) line += "; " + std::to_string(verdict.untold) + " more refused since the last line";
        Console::log(line);
    }
    return false;
}

void PageLinkGate::userActed() {
    std::lock_guard lock(mutex_);
    gate_.grant();
}

}  // namespace platform::ui
