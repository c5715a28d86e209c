// zvcdec INPUT.zvc OUTPUT.yuv: decodes a ZVC stream file into raw I420 at the output size, all
// pictures one after the other. Exit status 0 when the whole stream decoded, 1 on a usage or file
// error (a directory, an empty file or one without a picture, one beyond the size limit), 2 when
// the decoder refused the stream, 3 when the stream ends inside a picture.
#include <cstdio>
#include <string>
#include <vector>

#include "pelvaro/zvc/zvc_decoder.h"
#include "tools/common/ReadFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zvcdec INPUT.zvc OUTPUT.yuv\n");
        return 1;
    }
    std::string why;
    const auto input = tools::readInputFile(argv[1], tools::kMaxInputFileBytes, &why);
    if (!input) {
        std::fprintf(stderr, "zvcdec: cannot read %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const std::vector<uint8_t>& stream = *input;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "zvcdec: cannot write %s\n", argv[2]);
        return 1;
    }

    static zvc_decoder dec;
    if (zvc_decoder_open_memory(&dec, stream.data(), stream.size()) != 0) {
        std::fprintf(stderr, "zvcdec: cannot open the decoder\n");
        std::fclose(out);
        return 1;
    }
    int32_t widths[3], heights[3];
    bool written = true;
    while (written && zvc_decode_frame(&dec, widths, heights) >= 0) {
        for (int p = 0; p < 3 && written; ++p) {
            for (int row = 0; row < heights[p] && written; ++row) {
                const size_t n = static_cast<size_t>(widths[p]);
                written = std::fwrite(dec.planes[p] + static_cast<ptrdiff_t>(row) * dec.strides[p], 1, n, out) == n;
            }
        }
    }
    const int32_t status = dec.status;
    const uint32_t pictures = dec.pictures;
    zvc_decoder_close(&dec);
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "zvcdec: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "zvcdec: %u pictures\n", pictures);
    switch (status) {
        case ZVC_STATUS_END:
            if (pictures != 0) return 0;
            std::fprintf(stderr, "zvcdec: %s holds no picture\n", argv[1]);
            return 1;
        case ZVC_STATUS_REFUSED:
            std::fprintf(stderr, "zvcdec: stream refused\n");
            return 2;
        case ZVC_STATUS_TRUNCATED:
            std::fprintf(stderr, "zvcdec: the stream ends inside a picture\n");
            return 3;
        default: return 1;
    }
}
