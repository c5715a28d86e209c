// h264_minimal INPUT.h264: the yardstick for zvcdec as a whole process. Reads an H.264 twin stream
// with one sized read and decodes it with libavcodec (one thread) from memory, one picture a
// packet, writing nothing; prints the number of pictures. Time it beside `zvcdec INPUT.zvc
// /dev/null` on the same pictures.
#include <cstdio>
#include <string>

#include "tools/common/ReadFile.h"
#include "tools/zvcenc/ffh264/FfmpegH264.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: h264_minimal INPUT.h264\n");
        return 1;
    }
    std::string why;
    const auto input = tools::readInputFile(argv[1], tools::kMaxInputFileBytes, &why);
    if (!input) {
        std::fprintf(stderr, "h264_minimal: cannot read %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const std::vector<uint8_t>& s = *input;
    // Start codes 00 00 01 split the NAL units; each packet is one picture's units (up to and
    // including its slice, type 1 or 5) with their start codes.
    auto next_start = [&](size_t from) {
        for (size_t i = from; i + 3 <= s.size(); ++i)
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i;
        return s.size();
    };
    zvcenc::FfmpegH264 decoder(false);
    size_t packet = next_start(0);
    for (size_t start = packet; start < s.size();) {
        const size_t end = next_start(start + 3);
        const int type = start + 3 < s.size() ? s[start + 3] & 0x1f : 0;
        if (type == 1 || type == 5 || end == s.size()) {
            if (!decoder.send(s.data() + packet, end - packet)) {
                std::fprintf(stderr, "h264_minimal: %s\n", decoder.lastError().c_str());
                return 2;
            }
            packet = end;
        }
        start = end;
    }
    decoder.flush();
    std::fprintf(stderr, "h264_minimal: %llu pictures\n", static_cast<unsigned long long>(decoder.framesDecoded()));
    return 0;
}
