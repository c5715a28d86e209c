#include "platform/graphics/NamedImages.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/graphics/Context.h"
#include "platform/graphics/ImageSource.h"

namespace platform::graphics {

namespace {

// ".png" has to go first, as the scale suffix sits in front of it. The size tests leave at least
// one character, so a name that is just ".png" stays whole.
std::string baseName(std::string name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
    for (const char* suffix : {"@2x", "@3x"})
        if (name.size() > 3 && name.compare(name.size() - 3, 3, suffix) == 0) name.resize(name.size() - 3);
    return name;
}

std::vector<uint8_t> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    // tellg gives -1 on failure, which the lower bound catches together with an empty file.
    if (size <= 0 || size > (64 << 20)) return {};
    in.seekg(0);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isPng(const std::vector<uint8_t>& bytes) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= 8 && std::equal(signature, signature + 8, bytes.begin());
}

}  // namespace

Image loadNamedImage(const std::string& directory, const std::string& name, double screenScale,
                     std::vector<std::string>* refused) {
    std::string base = baseName(name);
    if (base.empty() || base.find('/') != std::string::npos || base.find("..") != std::string::npos ||
        base.find('\0') != std::string::npos)
        return {};
    int preferred = std::clamp(int(std::lround(std::isfinite(screenScale) ? screenScale : 1)), 1, 3);
    // A scale of 2 gives the order 2, 3, 1.
    std::vector<int> order = {preferred};
    for (int s = preferred + 1; s <= 3; ++s) order.push_back(s);
    for (int s = preferred - 1; s >= 1; --s) order.push_back(s);
    for (int s : order) {
        std::string file = directory + "/" + base + (s == 1 ? "" : "@" + std::to_string(s) + "x") + ".png";
        auto bytes = readSmallFile(file);
        // No bytes, as for a missing file, means the next scale is tried with no entry in refused.
        if (bytes.empty()) continue;
        // Only PNG pictures: another format under a .png name (or a damaged file) is somebody's
        // mistake, and drawing whatever it decodes to would hide it.
        Image image = isPng(bytes) ? decodeImage(bytes, double(s)) : Image{};
        if (!image.isNull()) return image.named(base);
        if (refused) refused->push_back(file);
    }
    return {};
}

Image placeholderImage(Size size, double scale, const std::string& name) {
    auto c = Context::make(size, scale);
    if (!c) return {};
    Rect all{{0, 0}, size};
    c->setFillColor(Color::rgba(0.87, 0.87, 0.87, 1));
    c->fillRect(all);
    c->setStrokeColor(Color::rgba(0.6, 0.6, 0.6, 1));
    // One pixel wide: at scale 2 the line is 0.5 points, and the inset of 0.25 keeps the frame
    // wholly inside the image.
    c->setLineWidth(1 / scale);
    double h = 0.5 / scale;
    c->strokeRect(all.insetBy(h, h));
    c->strokePath(Path().moveTo({0, 0}).lineTo({size.width, size.height}).moveTo({size.width, 0}).lineTo({0, size.height}));
    return c->makeImage().named(baseName(name));
}

}  // namespace platform::graphics
