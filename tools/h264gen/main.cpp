// h264gen: writes a test stream (Annex-B H.264) of numbered moving pictures. Test tooling only.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/h264gen/H264Gen.h"

namespace {
const char* const kUsage = R"(Usage: h264gen [options] OUTPUT.264

Encodes moving pictures that carry their number as a bar code (Constrained Baseline, libx264).
  --size WxH       picture size, even numbers (default 320x192)
  --frames N       number of pictures (default 60)
  --rate N         pictures per second (default 30)
  --idr N          an IDR picture every N pictures (default 30)
  --slices N       slices per picture (default 1)
  --first N        the number of the first picture (default 0)
)";

// Status 2 marks a bad command line; failed encoding or writing gives 1. It does not return, so
// callers carry on as if their input were good.
[[noreturn]] void usage(const std::string& message) {
    std::fprintf(stderr, "h264gen: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

int number(const std::string& option, const char* text, int min, int max) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text left over after the digits is refused, as in "12x". A number too large for long is
    // clamped by strtol and still lies above `max`, so the range test catches it and the cast
    // below loses nothing.
    if (!end || *end || value < min || value > max)
        usage(option + " wants a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return static_cast<int>(value);
}
}  // namespace

int main(int argc, char** argv) {
    h264gen::Options options;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Moves the loop's own index forward, so the value is not read again as an option. It must
        // be called just once per option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(option + " needs a value");
            return argv[++i];
        };
        // Returns at once, so arguments after the help option are not checked.
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--size") {
            const std::string text = value();
            // Cut at the first x: "640x360" gives "640" and "360". A second x stays in the height
            // text, where number() refuses it.
            const auto x = text.find('x');
            if (x == std::string::npos) usage("--size wants WxH");
            options.width = number(option, text.substr(0, x).c_str(), 64, 4096);
            options.height = number(option, text.substr(x + 1).c_str(), 64, 4096);
        } else if (option == "--frames") {
            options.frames = number(option, value(), 1, 100000);
        } else if (option == "--rate") {
            options.frameRate = number(option, value(), 1, 240);
        } else if (option == "--idr") {
            options.idrInterval = number(option, value(), 1, 1000);
        } else if (option == "--slices") {
            options.slices = number(option, value(), 1, 16);
        } else if (option == "--first") {
            options.firstNumber = number(option, value(), 0, 65535);
        } else if (!option.empty() && option[0] == '-') {
            usage("unknown option " + option);
        } else {
            // A word without a leading dash is the output path; the last one given wins.
            output = option;
        }
    }
    if (output.empty()) usage("no output file");
    std::string error;
    const auto stream = h264gen::encode(options, &error);
    // An empty stream is how encode reports failure, with the reason in `error`.
    if (stream.empty()) {
        std::fprintf(stderr, "h264gen: %s\n", error.c_str());
        return 1;
    }
    std::ofstream file(output, std::ios::binary);
    file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    // Also covers a file that could not be opened, since writing to it sets the stream's failure
    // state.
    if (!file) {
        std::fprintf(stderr, "h264gen: cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("h264gen: %d pictures of %dx%d, %zu bytes in %s\n", options.frames, options.width, options.height,
                stream.size(), output.c_str());
    return 0;
}
