#pragma once
// Sample comparisons for the twin and differential tests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "tools/zvcenc/Decisions.h"

namespace zvctest {

// Sanitizer builds check memory and threads on a shorter run of the same cases; the generated
// pictures are pure computation, and a full run there takes minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kRunDivisor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kRunDivisor = 4;
#else
inline constexpr int kRunDivisor = 1;
#endif
#else
inline constexpr int kRunDivisor = 1;
#endif

struct View {
    const uint8_t* data = nullptr;
    int stride = 0;
};

// Empty when `got` equals `want` on every sample of the w x h area where `mask` (row-major,
// w wide; null: everywhere) is set; else where the first difference lies and the decisions of its
// macroblock. `shift` is 0 for luma and 1 for chroma.
inline std::string firstDifference(const char* what, int plane, View got, View want, int w, int h,
                                   const uint8_t* mask, const zvcenc::Picture& pic, int shift) {
    for (int y = 0; y < h; ++y) {
        if (std::memcmp(got.data + static_cast<ptrdiff_t>(y) * got.stride,
                        want.data + static_cast<ptrdiff_t>(y) * want.stride, static_cast<size_t>(w)) == 0)
            continue;
        for (int x = 0; x < w; ++x) {
            if (mask && !mask[static_cast<size_t>(y) * w + x]) continue;
            int g = got.data[static_cast<ptrdiff_t>(y) * got.stride + x];
            int e = want.data[static_cast<ptrdiff_t>(y) * want.stride + x];
            if (g == e) continue;
            int mbX = (x << shift) / 16, mbY = (y << shift) / 16;
            std::ostringstream s;
            s << what << ": plane " << plane << " sample (" << x << ", " << y << ") is " << g << ", expected " << e
              << "; macroblock (" << mbX << ", " << mbY << ")";
            if (mbX < pic.columns && mbY < pic.rows) {
                const zvcenc::Macroblock& mb = pic.at(mbX, mbY);
                s << (mb.intra ? " intra" : " inter") << " mb_type " << int(mb.mbType) << " qp " << int(mb.qp)
                  << " mv (" << mb.mvX << ", " << mb.mvY << ")"
                  << (mb.twin == zvcenc::TwinForm::Pcm ? " raw in twin" : "");
                if (mb.intra) {
                    s << " modes";
                    for (int k = 0; k < 16; ++k) s << ' ' << int(mb.modes[k]);
                }
            }
            return s.str();
        }
    }
    return {};
}

} // namespace zvctest
