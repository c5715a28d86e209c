// What a page may use and how long the page view waits for it: the settings the application gives
// every page process (docs/web-pages.md). Main thread.
#pragma once

#include <cstddef>

namespace platform::ui::web {

inline constexpr size_t kPageScriptMemoryCap = 16 * 1024 * 1024;
inline constexpr double kPageScriptTimeBudget = 5.0;  // seconds of CPU time per turn

// The budget new pages get, in seconds: the environment variable QUENDLE_PAGE_SCRIPT_BUDGET when
// set to a positive number, else kPageScriptTimeBudget, until a test or the application sets
// another.
double pageScriptTimeBudget();
void setPageScriptTimeBudget(double seconds);

// How long a synchronous evaluation waits for the page's answer (seconds of real time): the
// environment variable QUENDLE_PAGE_ANSWER_WAIT when set to a positive number, else
// kPageAnswerWait, until a test sets another. Past it the answer is empty and the page is ended if
// it was busy meanwhile (a quarter of the wait of CPU time); a page the machine did not let run is
// waited for up to twenty times as long. The sanitizers make the page process's every step several
// times dearer: their builds wait longer.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr double kPageAnswerWait = 0.5;
#else
inline constexpr double kPageAnswerWait = 0.05;
#endif
double pageAnswerWait();
void setPageAnswerWait(double seconds);

}  // namespace platform::ui::web
