/*
 * Lists the loaded ELF images by having dl_iterate_phdr call collect() for each entry, with a Walk
 * carrying the results and the running index between calls. collect() takes the address range from
 * the load segments, the build id from the note segments and the machine from the mapped ELF
 * header. Separate helpers turn machine numbers and raw bytes into text.
 */
#include "platform/diagnostics/ImageList.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace platform::diagnostics {

namespace {

std::string executablePath() {
    char path[PATH_MAX];
    // readlink does not terminate the text, so its result supplies the length; a failure gives an
    // empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The GNU build-id note among the notes of one PT_NOTE segment.
bool findBuildId(const unsigned char* notes, size_t size, uint8_t uuid[16]) {
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + at, sizeof header);
        const size_t nameAt = at + sizeof header;
        // Name and descriptor are each padded to four bytes. With the 12-byte header at 0, a
        // 4-byte name and a 20-byte descriptor, the descriptor starts at 16 and the next note at
        // 36.
        const size_t descAt = nameAt + ((header.n_namesz + 3u) & ~size_t(3));
        const size_t next = descAt + ((header.n_descsz + 3u) & ~size_t(3));
        if (next > size || next <= at) return false;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp(notes + nameAt, "GNU", 4) == 0 && header.n_descsz > 0) {
            std::memset(uuid, 0, 16);
            std::memcpy(uuid, notes + descAt, std::min<size_t>(header.n_descsz, 16));
            return true;
        }
        at = next;
    }
    return false;
}

struct Walk {
    std::vector<LoadedImage> images;
    int next = 0;
};

int collect(dl_phdr_info* info, size_t, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    auto& images = walk.images;
    LoadedImage image;
    // Counted before the early return below, so a skipped image still uses up its number and an
    // index can differ from the position in the vector.
    image.index = walk.next++;
    image.path = info->dlpi_name ? info->dlpi_name : "";
    if (image.path.empty() && image.index == 0) image.path = executablePath();
    const auto slash = image.path.rfind('/');
    image.shortName = slash == std::string::npos ? image.path : image.path.substr(slash + 1);
    uintptr_t lowest = UINTPTR_MAX, textEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD) {
            const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
            lowest = std::min(lowest, start);
            // Data segments mapped after the code do not count: with code ending at 0x5000 above
            // the base and data up to 0x8000, the size is 0x5000.
            if (segment.p_flags & PF_X) textEnd = std::max<uintptr_t>(textEnd, start + segment.p_memsz);
        } else if (segment.p_type == PT_NOTE && !image.hasBuildId) {
            image.hasBuildId = findBuildId(
                reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz,
                image.uuid);
        }
    }
    if (lowest == UINTPTR_MAX || textEnd == 0) return 0;  // nothing executable: no frame can be in it
    image.base = lowest;
    image.size = textEnd - lowest;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(lowest);
    // Without the ELF magic at the lowest address, machine stays 0.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0) image.machine = header->e_machine;
    if (image.path.empty()) image.path = image.shortName = "[image " + std::to_string(image.index) + "]";
    images.push_back(std::move(image));
    return 0;
}

}  // namespace

std::vector<LoadedImage> loadedImages() {
    Walk walk;
    dl_iterate_phdr(collect, &walk);
    // A member of a local is not moved implicitly on return; without the move the vector would be
    // copied.
    return std::move(walk.images);
}

std::string cpuText(uint16_t machine) {
    switch (machine) {
        case EM_X86_64: return "x86_64";
        case EM_AARCH64: return "arm64";
        case EM_386: return "x86";
        case EM_ARM: return "arm";
        default: return "cpu_" + std::to_string(machine);
    }
}

std::string hexText(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // 0xa7 gives "a" from the high four bits, then "7" from the low four.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace platform::diagnostics
