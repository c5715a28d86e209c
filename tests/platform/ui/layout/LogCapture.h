// Captures the console's lines for the life of the object (layout tests check refusals by them).
#pragma once

#include <string>
#include <vector>

#include "platform/console/Console.h"

class LogCapture {
public:
    LogCapture() {
        previous_ = platform::Console::setSink([this](const std::string& m) { lines.push_back(m); });
    }
    ~LogCapture() { platform::Console::setSink(previous_); }
    bool contains(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    platform::Console::Sink previous_;
};
