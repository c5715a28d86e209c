// Test helper: captures the codecs' log lines for the lifetime of the object.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/Libraries/Wire/WireLog.h"
#include "tests/support/HexBytes.h"

namespace quendle::testing {

// Records the wire code's log messages while the object lives, so that a test can ask what was
// logged. The constructor installs a handler that stores each message with its area under one
// mutex, and the readers and clear() take the same mutex, so lines may arrive from other threads
// meanwhile. The destructor sets the handler to null instead of putting an earlier one back, so
// captures do not nest.
class WireLogCapture {
public:
    WireLogCapture() {
        wire::setWireLogHandler([this](wire::WireLogArea area, wire::WireLogLevel, std::string_view, long,
                                       std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
            areas_.push_back(area);
        });
    }
    ~WireLogCapture() { wire::setWireLogHandler(nullptr); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // True when every line so far came from `area`.
    bool allFrom(wire::WireLogArea area) const {
        std::lock_guard lock(mutex_);
        // With nothing captured this is true, so it does not show that anything was logged.
        for (const auto a : areas_)
            if (a != area) return false;
        return true;
    }
    bool contains(std::string_view fragment) const {
        // lines() takes the non-recursive mutex itself, so this method must not hold it. Each line
        // is searched alone.
        for (const auto& l : lines())
            if (l.find(fragment) != std::string::npos) return true;
        return false;
    }
    std::string joined() const {
        std::string all;
        for (const auto& l : lines()) all += l + "\n";
        return all;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        areas_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<wire::WireLogArea> areas_;
};

// "5A 5A A5 A5 ..." (blanks and line breaks ignored) to bytes.
using testsupport::hexBytes;

inline std::vector<uint8_t> textBytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace quendle::testing
