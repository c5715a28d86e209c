// Standalone stand-in for libFuzzer: feeds a fixed number of deterministic inputs to
// LLVMFuzzerTestOneInput, so every fuzz target also runs as an ordinary CTest entry (and under
// the sanitizer builds) without clang.
//
//   target [--runs=N] [--seed=S] [--max-len=L] [FILE_OR_DIR ...]
//
// Files named on the command line (or found in named folders: CTest names the target's corpus) are
// run first as they are, then serve as seeds: three runs in four mutate a seed (byte edits, and
// splices of a piece of another seed), the fourth is random bytes of random length; without seeds
// every input is random. --runs counts the mutated and random inputs only. The same arguments
// always produce the same inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;

void readSeeds(const std::filesystem::path& path, std::vector<Bytes>& seeds) {
    if (std::filesystem::is_directory(path)) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) readSeeds(f, seeds);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz driver: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void mutate(Bytes& input, const std::vector<Bytes>& seeds, std::mt19937_64& rng, size_t maxLen) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        switch (rng() % 7) {
            case 0:  // flip a bit
                if (!input.empty()) input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // set an interesting byte
                if (!input.empty()) {
                    static const uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x10, 0x20, 0x40};
                    input[rng() % input.size()] = kInteresting[rng() % sizeof kInteresting];
                }
                break;
            case 2:  // insert random bytes
                if (input.size() < maxLen) {
                    const size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
                    const size_t n = 1 + rng() % 8;
                    for (size_t k = 0; k < n && input.size() < maxLen; ++k)
                        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
                }
                break;
            case 3:  // erase a run
                if (!input.empty()) {
                    const size_t at = rng() % input.size();
                    const size_t n = std::min<size_t>(1 + rng() % 16, input.size() - at);
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                                input.begin() + static_cast<std::ptrdiff_t>(at + n));
                }
                break;
            case 4:  // truncate
                if (!input.empty()) input.resize(rng() % input.size());
                break;
            case 5: {  // splice: a piece of another seed replaces the tail from a random point
                const Bytes& other = seeds[rng() % seeds.size()];
                if (other.empty()) break;
                const size_t from = rng() % other.size();
                const size_t n = 1 + rng() % (other.size() - from);
                input.resize(input.empty() ? 0 : rng() % (input.size() + 1));
                input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from),
                             other.begin() + static_cast<std::ptrdiff_t>(from + n));
                if (input.size() > maxLen) input.resize(maxLen);
                break;
            }
            default:  // overwrite a 32-bit word with an extreme value
                if (input.size() >= 4) {
                    static const uint32_t kWords[] = {0, 1, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0x00010000u};
                    const uint32_t w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
                    std::memcpy(&input[rng() % (input.size() - 3)], &w, 4);
                }
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    long runs = 10000;
    uint64_t seed = 1;
    size_t maxLen = 4096;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) runs = std::strtol(arg.c_str() + 7, nullptr, 10);
        else if (arg.rfind("--seed=", 0) == 0) seed = std::strtoull(arg.c_str() + 7, nullptr, 10);
        else if (arg.rfind("--max-len=", 0) == 0) maxLen = std::strtoull(arg.c_str() + 10, nullptr, 10);
        else readSeeds(arg, seeds);
    }
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

    std::mt19937_64 rng(seed);
    Bytes input;
    for (long run = 0; run < runs; ++run) {
        if (!seeds.empty() && rng() % 4 != 0) {
            input = seeds[rng() % seeds.size()];
            mutate(input, seeds, rng, maxLen);
        } else {
            // Mostly short inputs, now and then a long one.
            const size_t len = (rng() % 8 == 0) ? rng() % (maxLen + 1) : rng() % 64;
            input.resize(len);
            for (auto& b : input) b = static_cast<uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("fuzz driver: %ld runs, %zu seeds, clean\n", runs, seeds.size());
    return 0;
}
