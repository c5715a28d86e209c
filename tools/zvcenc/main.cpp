// zvcenc: writes a generated ZVC stream and, for the twin subset, its H.264 twin.
//
//   zvcenc [--seed N] [--size WxH] [--display W] [--half] [--pictures N]
//          [--content KIND] [--general] [--yuv MODEL.yuv] [--index] OUTPUT.zvc [OUTPUT.h264]
//
// KIND: static, motion, intra, mixed, modes, levels, edges, repeats (default motion).
// --index also writes OUTPUT.zvc.index: the byte offset at which each picture begins (the byte
// holding its first bit), one decimal number a line, so a sender can pace pictures without parsing.
// --general writes the whole format (deblocking, every half mode) instead of the twin subset; it
// has no H.264 twin. --yuv writes the reference model's pictures as raw I420, as zvcdec does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/zvcenc/Twin.h"

namespace {

using zvcenc::Content;

// Returns the exit status for a bad command line, 2, so that main() can return the call itself;
// failures while working give 1.
int usage() {
    std::fprintf(stderr,
                 "usage: zvcenc [--seed N] [--size WxH] [--display W] [--half] [--pictures N]\n"
                 "              [--content static|motion|intra|mixed|modes|levels|edges|repeats]\n"
                 "              [--general] [--yuv MODEL.yuv] [--index] OUTPUT.zvc [OUTPUT.h264]\n");
    return 2;
}

// A path that cannot be opened leaves the stream in a failed state; the write then does nothing
// and the result is false.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Adds the model's current picture row by row without the stride's margin. The size is asked for
// each time, since it follows the header of the picture just decoded.
void appendPicture(std::vector<uint8_t>& yuv, const zvcref::Model& model) {
    for (int p = 0; p < 3; ++p) {
        int w = p ? model.outputWidth() / 2 : model.outputWidth();
        int h = p ? model.outputHeight() / 2 : model.outputHeight();
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = model.plane(p) + static_cast<ptrdiff_t>(y) * model.stride(p);
            yuv.insert(yuv.end(), row, row + w);
        }
    }
}

} // namespace

// Everything is generated in memory first and written at the end, so an exception during
// generation leaves no output files behind.
int main(int argc, char** argv) {
    const std::map<std::string, Content> contents = {
        {"static", Content::Static},        {"motion", Content::Motion},         {"intra", Content::IntraHeavy},
        {"mixed", Content::Mixed},          {"modes", Content::ModeSweep},       {"levels", Content::LevelSweep},
        {"edges", Content::EdgeVectors},    {"repeats", Content::Repeats}};
    uint64_t seed = 1;
    // A display width of 0 means none was given; the size check below then uses the coded width.
    int width = 1280, height = 720, display = 0, pictures = 30;
    bool half = false, general = false, index = false;
    Content content = Content::Motion;
    std::string yuvPath;
    std::vector<std::string> outputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it. At the end of the line it gives null, the
        // option's condition fails, and the option drops through to usage() because it begins with
        // a dash.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--half") half = true;
        else if (a == "--index") index = true;
        else if (a == "--general") general = true;
        else if ((a == "--seed") && (v = value())) seed = std::strtoull(v, nullptr, 10);
        else if ((a == "--pictures") && (v = value())) pictures = std::atoi(v);
        else if ((a == "--display") && (v = value())) display = std::atoi(v);
        else if ((a == "--size") && (v = value())) {
            // Both numbers must be read: "1280x720" passes, "1280" alone is refused.
            if (std::sscanf(v, "%dx%d", &width, &height) != 2) return usage();
        } else if ((a == "--content") && (v = value())) {
            auto it = contents.find(v);
            if (it == contents.end()) return usage();
            content = it->second;
        } else if ((a == "--yuv") && (v = value())) yuvPath = v;
        else if (!a.empty() && a[0] != '-') outputs.push_back(a);
        else return usage();
    }
    // atoi() turns text that is no number into 0, so a bad picture count is caught here too. A
    // second output is refused with --general.
    if (outputs.empty() || outputs.size() > 2 || pictures <= 0 || (general && outputs.size() > 1)) return usage();
    // Checked before a generator or encoder is built from these sizes.
    if (!zvcenc::sizeFits(width, height, display ? display : width)) {
        std::fprintf(stderr, "zvcenc: %dx%d (shown %d wide) does not fit the decoder\n", width, height,
                     display ? display : width);
        return 1;
    }

    std::vector<uint8_t> yuv;
    std::vector<uint8_t> zvc;
    std::vector<uint64_t> offsets;
    try {
        // Here generator, writer and model are joined by hand; in the other branch TwinEncoder
        // holds them together.
        if (general) {
            zvcenc::SequenceOptions so;
            so.codedWidth = width;
            so.codedHeight = height;
            zvcenc::Generator gen(seed, so);
            zvcenc::ZvcWriter writer;
            zvcref::Model model;
            for (int n = 0; n < pictures; ++n) {
                zvcenc::PictureOptions o;
                o.content = content;
                o.displayWidth = static_cast<uint16_t>(display);
                o.deblockFlag = 1;
                o.halfMode = static_cast<uint8_t>(half ? 1 : 0);
                zvcenc::Picture pic = gen.next(o);
                // Taken before the picture is written. Pictures need not begin on a byte, so the
                // division rounds down: a start at bit 1003 is listed as 125.
                offsets.push_back(writer.bitCount() / 8);
                writer.writePicture(pic);
                // The model predicts each picture from the one before, so with --yuv it has to
                // decode all of them in order, and without it the work is saved.
                if (!yuvPath.empty()) {
                    model.decode(pic);
                    appendPicture(yuv, model);
                }
            }
            zvc = writer.finish();
        } else {
            zvcenc::TwinSetup setup{width, height, static_cast<uint16_t>(display), half, true};
            zvcenc::TwinEncoder enc(setup, seed);
            // The H.264 stream begins with these bytes, ahead of the first picture's unit.
            std::vector<uint8_t> h264 = enc.h264Start();
            for (int n = 0; n < pictures; ++n) {
                zvcenc::Picture pic = enc.generate(enc.options(content));
                // As in the other branch, the position is read before the picture is handed on for
                // writing.
                offsets.push_back(enc.zvcBitCount() / 8);
                std::vector<uint8_t> unit = enc.twin(pic);
                h264.insert(h264.end(), unit.begin(), unit.end());
                // The model is read after twin() has dealt with the picture, so the planes belong
                // to pic.
                if (!yuvPath.empty()) appendPicture(yuv, enc.model());
            }
            zvc = enc.zvcStream();
            // The twin is written first; if that fails, the ZVC file is not written at all.
            if (outputs.size() == 2 && !writeFile(outputs[1], h264)) {
                std::fprintf(stderr, "zvcenc: cannot write %s\n", outputs[1].c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        // Exceptions raised while generating or decoding, such as the model's
        // std::invalid_argument, end here with their message.
        std::fprintf(stderr, "zvcenc: %s\n", e.what());
        return 1;
    }
    // Offsets 0 and 125 become the text "0", newline, "125", newline.
    std::vector<uint8_t> indexText;
    for (uint64_t offset : offsets) {
        const std::string line = std::to_string(offset) + "\n";
        indexText.insert(indexText.end(), line.begin(), line.end());
    }
    // The tests run from left to right and stop at the first failure, so files written before it
    // remain.
    if (!writeFile(outputs[0], zvc) || (!yuvPath.empty() && !writeFile(yuvPath, yuv)) ||
        (index && !writeFile(outputs[0] + ".index", indexText))) {
        std::fprintf(stderr, "zvcenc: cannot write the output\n");
        return 1;
    }
    return 0;
}
