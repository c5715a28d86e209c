// How large a picture the Lumo SDK decodes, by what the picture is for. The size comes from the
// header and is checked before a pixel buffer is made, so a picture tiny on disk that claims or
// holds far more (a 275 KB PNG of 8192x8192 is 256 MiB of pixels) costs nothing.
#pragma once

#include <cstdint>

#include "platform/graphics/Bitmap.h"

namespace lumo {

// A share's preview is shown a few hundred points a side: at most a million pixels (4 MiB
// decoded; 1024x1024, or a wide web preview of 1200x630), no side over 2048.
inline constexpr platform::graphics::PixelLimits kPreviewPictureLimits{2048, int64_t(1) << 20};
// A shared picture: what the messenger takes (at most 5 MiB of data, which a photograph at full
// quality passes beyond about eight million pixels): a 4K screen (3840x2160) fits, 32 MiB decoded.
inline constexpr platform::graphics::PixelLimits kSharePictureLimits{4096, int64_t(1) << 23};

}  // namespace lumo
