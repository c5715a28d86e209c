// The settings hub's rows as plain data: the current box's mode gives the
// ordered list, each row a title, an optional subtitle, an image and the scene
// it opens.
//
// Simplified mode (the box reports a major version above 1) has four rows: my
// box, system management, game assist, help. Every other case, no current box
// included, has seven.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quendle {

class Quendle;

struct MoreRow {
    std::string title;
    std::optional<std::string> subtitle;
    std::string imageName;
    // The scene of the "More" storyboard (its class name) that the row opens.
    std::string scene;
};

std::vector<MoreRow> moreRows(const std::shared_ptr<Quendle>& box);

}  // namespace quendle
