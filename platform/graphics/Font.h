// A font value: family, size in points, weight and slant. Families are those of the project's own
// font set (see docs/graphics.md); the system font maps to the sans-serif family, which covers Latin
// and Chinese. Metrics and text sizes come from a TextMeasurer, not from the value itself.
#pragma once

#include <string>

namespace platform::graphics {

// CSS-style weights, as fontconfig and pango use them.
enum class FontWeight : int {
    UltraLight = 100,
    Thin = 200,
    Light = 300,
    Regular = 400,
    Medium = 500,
    Semibold = 600,
    Bold = 700,
    Heavy = 800,
    Black = 900,
};

struct Font {
    std::string family = systemFamily();
    double pointSize = 17;
    FontWeight weight = FontWeight::Regular;
    bool italic = false;

    static std::string systemFamily() { return "sans-serif"; }
    static Font systemFont(double size, FontWeight weight = FontWeight::Regular) {
        return Font{systemFamily(), size, weight, false};
    }
    static Font boldSystemFont(double size) { return systemFont(size, FontWeight::Bold); }
    static Font italicSystemFont(double size) { return Font{systemFamily(), size, FontWeight::Regular, true}; }
    static Font named(std::string family, double size) { return Font{std::move(family), size, FontWeight::Regular, false}; }

    Font withSize(double size) const { return Font{family, size, weight, italic}; }
    Font withWeight(FontWeight w) const { return Font{family, pointSize, w, italic}; }

    friend bool operator==(const Font&, const Font&) = default;
};

}  // namespace platform::graphics
