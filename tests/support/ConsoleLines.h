// The console's lines for the life of the object, written from any thread: tests that check what a
// transfer on another thread said.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console/Console.h"

namespace testsupport {

class ConsoleLines {
public:
    ConsoleLines() {
        previous_ = platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~ConsoleLines() { platform::Console::setSink(previous_); }
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    // Whether one line holds every piece.
    bool contains(std::initializer_list<std::string> pieces) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_) {
            bool all = true;
            for (const auto& piece : pieces) all = all && line.find(piece) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::Console::Sink previous_;
};

}  // namespace testsupport
