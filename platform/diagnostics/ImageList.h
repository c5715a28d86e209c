// ImageList: the images (executable, shared objects, the vDSO) loaded in the process, read from the
// loader's list. Meant to be read when no loader lock can be held by a stopped thread (at start-up,
// not inside a signal handler): the list is a plain value afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::diagnostics {

struct LoadedImage {
    int index = 0;            // position in the loader's list (the executable is 0)
    std::string path;         // full path ("/proc/self/exe" resolved for the executable)
    std::string shortName;    // the part after the last "/"
    uintptr_t base = 0;       // address of the ELF header in memory
    uintptr_t size = 0;       // from the header to the end of the last executable segment
    uint8_t uuid[16] = {};    // the build-id's first 16 bytes (zero-padded); all zero without one
    bool hasBuildId = false;
    uint16_t machine = 0;     // e_machine of the header

    // base <= address <= base + size, both ends included.
    bool contains(uintptr_t address) const { return address >= base && address - base <= size; }
};

std::vector<LoadedImage> loadedImages();

// The processor of an ELF machine number: "x86_64", "arm64", "x86", "arm", else "cpu_<n>".
std::string cpuText(uint16_t machine);
// Bytes as lowercase hexadecimal digits, high nibble first.
std::string hexText(const uint8_t* bytes, size_t count);

}  // namespace platform::diagnostics
