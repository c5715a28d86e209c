// Pixels for images by name: a PNG file from a folder, chosen by the screen's scale
// (name@3x.png, name@2x.png, name.png), or a generated placeholder of a declared size.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace platform::graphics {

// The file whose scale is the screen's first, then the larger ones, then the smaller ones; the
// image has the file's scale and carries the name (without ".png" or "@2x"). A name with "/" or
// ".." finds nothing. Null when no file decodes. A file that is there but is not a PNG, or does not
// decode, is skipped and its path added to `refused` (when given).
Image loadNamedImage(const std::string& directory, const std::string& name, double screenScale,
                     std::vector<std::string>* refused = nullptr);

// A neutral placeholder of the size in points at the scale: light grey, a darker frame and both
// diagonals, so that a missing picture is visible in renders. Null for a size or scale that gives no
// pixels.
Image placeholderImage(Size size, double scale, const std::string& name = {});

}  // namespace platform::graphics
