// ProgressHUD: the application-wide progress display that settings screens show while they wait
// for the box: a dark rounded panel in the middle of the screen with a spinner (no text, or a
// status) or with a success or error mark and its message.
//
// Kinds: `show` puts up the spinner until `dismiss`; `showSuccessWithStatus` and
// `showErrorWithStatus` show the mark and the text for `displayDuration(text)` seconds (0.5 s plus
// 0.06 s a character, at least 1.5 s and at most 5 s), then fade away by themselves. A newer call
// replaces what is shown and its timing. The panel fades in and out over 0.15 s, whole (the spinner
// goes with it); one taken down before any of it has shown (in the turn it was put up) goes at once,
// without a frame drawn. It lies in a window of its own above the screens and below alerts; it lets
// touches through.
//
// Everything shown is recorded (`history`: up-time, kind, text), so tests read what a user saw and
// when; the renderer draws the panel. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

namespace platform::ui {

enum class ProgressHUDKind { None = 0, Progress = 1, Success = 2, Error = 3 };
const char* toString(ProgressHUDKind kind);

// Above the normal windows, below the status bar and alerts.
inline constexpr WindowLevel kProgressHUDWindowLevel = kWindowLevelNormal + 100;

class ProgressHUD {
public:
    struct Record {
        double uptime = 0;
        ProgressHUDKind kind = ProgressHUDKind::None;  // None: the panel went away
        std::string status;
        friend bool operator==(const Record&, const Record&) = default;
    };

    static constexpr double kFadeDuration = 0.15;

    static void show();
    static void showWithStatus(const std::string& status);
    static void showSuccessWithStatus(const std::string& status);
    static void showErrorWithStatus(const std::string& status);
    static void dismiss();

    static bool isVisible();
    static ProgressHUDKind kind();
    static std::string status();
    static double displayDuration(const std::string& status);
    // The panel's window (none before the first show).
    static std::shared_ptr<Window> window();
    static const std::vector<Record>& history();
    // Forgets the panel, its timers and the history (tests).
    static void reset();
};

}  // namespace platform::ui
