// What the demo's screens report while a script plays (a row chosen, an alert button, a gesture
// recognised): collected here and printed under the step that caused it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace uidemo {

class DemoLog {
public:
    void add(std::string line) { lines_.push_back(std::move(line)); }
    // The lines since the last call.
    std::vector<std::string> take() { return std::exchange(lines_, {}); }

private:
    std::vector<std::string> lines_;
};

}  // namespace uidemo
