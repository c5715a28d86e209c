// TouchScript: touches written down as frames, and their text form.
//
// A script is a list of frames; each frame has a time (seconds from the script's start) and the
// fingers that change in it (down, move, up, cancel), the other fingers staying where they are.
// Its text form, one finger change per line, lines with the same time making one frame:
//
//     # a two-finger pinch
//     0.000 down 1 150 300
//     0.000 down 2 250 300
//     0.100 move 1 175 300
//     0.100 move 2 225 300
//     0.200 up 1
//     0.200 up 2
//
// Times are non-decreasing and at most a day; finger numbers 0-99 with at most 10 fingers down;
// coordinates are screen points within +-100000; lines at most 1024 characters. A finger goes down
// before it moves or lifts and changes at most once per frame. `parse` refuses anything else with
// the line number and reason. The test driver (platform/ui/testing/TouchDriver.h) plays and records
// scripts; the application reads them from outside, so the reader trusts nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Touch.h"

namespace platform::ui {

struct FingerStep {
    int64_t finger = 1;
    TouchPhase phase = TouchPhase::Began;  // Began, Moved, Ended or Cancelled
    Point point;                           // screen point (kept for Ended/Cancelled: where it was)
    friend bool operator==(const FingerStep&, const FingerStep&) = default;
};

struct TouchFrame {
    double time = 0;
    std::vector<FingerStep> steps;
    friend bool operator==(const TouchFrame&, const TouchFrame&) = default;
};

struct TouchScript {
    std::vector<TouchFrame> frames;

    static constexpr int kMaxFinger = 99;
    static constexpr int kMaxFingersDown = 10;
    static constexpr double kMaxTime = 86400;
    static constexpr double kMaxCoordinate = 100000;
    static constexpr size_t kMaxLineLength = 1024;

    // Null with `error` set ("line 3: finger 2 is not down") when the text is not a valid script.
    static std::optional<TouchScript> parse(std::string_view text, std::string* error = nullptr);
    // The text form (parse gives the same script back).
    std::string toText() const;
    // Empty when valid, else the first problem.
    std::string validate() const;
    double duration() const { return frames.empty() ? 0 : frames.back().time; }
    friend bool operator==(const TouchScript&, const TouchScript&) = default;
};

}  // namespace platform::ui
