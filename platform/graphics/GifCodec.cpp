// GIF through giflib's record interface (not its slurp, which allocates whatever a frame header
// claims): each frame's size is checked and clipped to the logical screen before its lines are read.
#include <gif_lib.h>

#include <cstring>

#include "platform/graphics/Codecs.h"

namespace platform::graphics {

namespace {

// The read cursor that giflib hands back through UserData. at never passes data.size(), which the
// subtraction in readBytes relies on.
struct Source {
    Bytes data;
    size_t at = 0;
};

// giflib's input callback. At the end of the data it returns fewer bytes than asked, or 0, which
// giflib reports as an error; a negative length counts as 0.
int readBytes(GifFileType* gif, GifByteType* out, int length) {
    auto* s = static_cast<Source*>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(std::max(length, 0)), s->data.size() - s->at);
    if (n == 0) return 0;
    std::memcpy(out, s->data.data() + s->at, n);
    s->at += n;
    return int(n);
}

// Closes the decoder on every return path. It must be declared after the Source, so that it is
// destroyed while the Source still exists.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error;
        if (gif) DGifCloseFile(gif, &error);
    }
};

}  // namespace

// Composes each frame onto one canvas the size of the screen and stores a full copy of it. A
// stream that breaks off keeps the frames read so far, while a corrupt extension, an oversized
// frame or an exhausted pixel budget discards them all.
std::optional<GifImage> decodeGif(Bytes data, std::string* error, const PixelLimits& limits, size_t maxFrames) {
    auto fail = [&](const std::string& text) -> std::optional<GifImage> {
        if (error) *error = "gif: " + text;
        return std::nullopt;
    };
    Source source{data};
    int openError = 0;
    GifCloser closer{DGifOpen(&source, readBytes, &openError)};
    GifFileType* gif = closer.gif;
    if (!gif) return fail(GifErrorString(openError) ? GifErrorString(openError) : "cannot open");

    GifImage result;
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    std::optional<Bitmap> canvas;
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    bool haveControl = false;
    int64_t pixelBudget = limits.maxPixels;
    std::vector<GifPixelType> line;

    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;  // truncated: keep what was read
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            // block[0] is the sub-block's length and its data starts at block + 1.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                haveControl = DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK;
            }
            // The remaining sub-blocks must be read up to the null block, or the next record would
            // be looked for in the middle of the extension.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail("corrupt extension");
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        const GifImageDesc& desc = gif->Image;
        if (!canvas) {
            // A screen of zero size takes the first frame's extent.
            if (result.width <= 0 || result.height <= 0) {
                result.width = desc.Left + desc.Width;
                result.height = desc.Top + desc.Height;
            }
            canvas = Bitmap::make(result.width, result.height, PixelFormat::Rgba, limits);
            if (!canvas) return fail(limits.refusal(result.width, result.height));
        }
        if (result.frames.size() >= maxFrames) break;
        // Charged by the screen and not by the frame's own size, because every stored frame is a
        // whole canvas: ten small patches on a 100 by 100 screen cost 100000 pixels.
        pixelBudget -= int64_t(result.width) * result.height;
        if (pixelBudget < 0) return fail("too many pixels in all frames");
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > limits.maxDimension ||
            desc.Height > limits.maxDimension)
            return fail("frame of " + limits.refusal(desc.Width, desc.Height));

        // A frame's own palette takes precedence over the global one; both may be absent.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        int transparent = haveControl ? control.TransparentColor : NO_TRANSPARENT_COLOR;
        int disposal = haveControl ? control.DisposalMode : DISPOSAL_UNSPECIFIED;
        std::optional<Bitmap> previous;
        // Saved before drawing, since this disposal puts back the canvas as it was before the
        // frame.
        if (disposal == DISPOSE_PREVIOUS) previous = *canvas;

        line.resize(size_t(desc.Width));
        // Interlaced rows arrive in four passes: for a height of 10 they are 0, 8, then 4, then 2,
        // 6, then 1, 3, 5, 7, 9.
        static const int offsets[] = {0, 4, 2, 1}, jumps[] = {8, 8, 4, 2};
        int passes = desc.Interlace ? 4 : 1;
        bool truncated = false;
        for (int pass = 0; pass < passes && !truncated; ++pass) {
            int start = desc.Interlace ? offsets[pass] : 0, step = desc.Interlace ? jumps[pass] : 1;
            for (int y = start; y < desc.Height; y += step) {
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
                    truncated = true;
                    break;
                }
                int cy = desc.Top + y;
                // The row has already been taken from the stream, so skipping it here keeps the
                // following rows in step.
                if (cy < 0 || cy >= result.height) continue;
                auto* out = reinterpret_cast<uint32_t*>(canvas->row(cy));
                for (int x = 0; x < desc.Width; ++x) {
                    int cx = desc.Left + x, index = line[size_t(x)];
                    // A transparent index leaves what earlier frames drew at this pixel.
                    if (cx >= result.width || index == transparent) continue;
                    if (!map || index >= map->ColorCount) continue;  // no colour for it: leave the pixel
                    const GifColorType& c = map->Colors[index];
                    // One opaque 32-bit value with alpha in the top byte, so pure red is
                    // 0xFFFF0000.
                    out[cx] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
                }
            }
        }
        // The copy is taken before disposal, which affects only what the next frame is drawn on.
        // Delays are in hundredths of a second, so 7 becomes 0.07.
        GifFrame frame{*canvas, haveControl ? control.DelayTime / 100.0 : 0.0, haveControl};
        result.frames.push_back(std::move(frame));

        if (disposal == DISPOSE_BACKGROUND) {
            // Cleared to transparent, as viewers do, within the frame's clipped rectangle.
            for (int y = std::max(0, desc.Top); y < std::min(result.height, desc.Top + desc.Height); ++y) {
                auto* out = reinterpret_cast<uint32_t*>(canvas->row(y));
                for (int x = std::max(0, desc.Left); x < std::min(result.width, desc.Left + desc.Width); ++x) out[x] = 0;
            }
        } else if (disposal == DISPOSE_PREVIOUS) {
            canvas = std::move(previous);
        }
        // A control block applies to the single image after it; a frame without one falls back to
        // no transparency, no delay and no disposal.
        haveControl = false;
        // A frame cut short is still stored, its unread rows showing the canvas beneath, but
        // nothing after it can be decoded.
        if (truncated) break;
    }
    const char* reason = gif->Error ? GifErrorString(gif->Error) : nullptr;
    // A giflib error matters only when no frame was stored; otherwise the partial animation counts
    // as a success.
    if (result.frames.empty()) return fail(reason ? reason : "no frame");
    return result;
}

}  // namespace platform::graphics
