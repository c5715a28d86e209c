// zvcdec INPUT.zvc OUTPUT.yuv: decodes a ZVC stream file into raw I420 at the output size, all
// pictures one after the other. Exit status 0 when the whole stream decoded (zero bytes after the
// last picture are padding and end it cleanly), 1 on a usage or file error (a directory, an empty
// file or one without a picture, one beyond the size limit), 2 when the decoder refused the stream,
// 3 when the stream ends inside a picture.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pelvaro/zvc/zvc_decoder.h"
#include "tools/common/ReadFile.h"

namespace {

// The input stream: a read-only mapping of a regular file (no copy and no buffer to fill), or its
// bytes read in one piece where it cannot be mapped (a pipe, a device) or where the file is refused
// (empty, a directory, beyond the size limit: readInputFile names the reason).
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (map_ != nullptr) ::munmap(map_, size_);
    }

    bool open(const char* path, std::string* why) {
        if (map(path)) return true;
        bytes_ = tools::readInputFile(path, tools::kMaxInputFileBytes, why);
        return bytes_.has_value();
    }
    const uint8_t* data() const { return map_ != nullptr ? static_cast<const uint8_t*>(map_) : bytes_->data(); }
    size_t size() const { return map_ != nullptr ? size_ : bytes_->size(); }

private:
    bool map(const char* path) {
        // Only a regular file is opened here: opening a named pipe only to find it is one would
        // take its writer's rendezvous (and its first bytes' reader) away from the sized read.
        struct stat before {};
        if (::stat(path, &before) != 0 || !S_ISREG(before.st_mode)) return false;
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            static_cast<uint64_t>(info.st_size) <= tools::kMaxInputFileBytes) {
            void* p = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                map_ = p;
                size_ = static_cast<size_t>(info.st_size);
            }
        }
        ::close(fd);
        return map_ != nullptr;
    }

    void* map_ = nullptr;
    size_t size_ = 0;
    std::optional<std::vector<uint8_t>> bytes_;
};

// A mapped file cut shorter while it is decoded faults on the pages it lost: that is reported as
// a file error instead of a crash.
void onInputFault(int) {
    static const char kMessage[] = "zvcdec: the input file was cut while it was decoded\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(1);
}

// True when nothing but zero bits follows the first `consumed_bits` bits of the stream.
bool onlyZerosAfter(const uint8_t* stream, size_t size, uint64_t consumed_bits) {
    const size_t byte = static_cast<size_t>(consumed_bits / 8);
    if (byte >= size) return true;
    const unsigned tail_bits = 8 - static_cast<unsigned>(consumed_bits % 8);
    if ((stream[byte] & ((1u << tail_bits) - 1)) != 0) return false;
    for (size_t i = byte + 1; i < size; ++i)
        if (stream[i] != 0) return false;
    return true;
}

// Writes the picture's three planes, rows without their stride padding, straight from the decoder's
// buffers: one gathered write per IOV_MAX rows (a picture of 720 lines takes two), no copy.
bool writePicture(int fd, const zvc_decoder& dec, const int32_t widths[3], const int32_t heights[3],
                  std::vector<iovec>* rows) {
    rows->clear();
    for (int p = 0; p < 3; ++p) {
        for (int row = 0; row < heights[p]; ++row) {
            rows->push_back({dec.planes[p] + static_cast<ptrdiff_t>(row) * dec.strides[p], static_cast<size_t>(widths[p])});
        }
    }
    iovec* next = rows->data();
    size_t left = rows->size();
    while (left > 0) {
        const int count = static_cast<int>(left < IOV_MAX ? left : IOV_MAX);
        ssize_t n = ::writev(fd, next, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Steps over what went out; a short write resumes inside a row.
        while (left > 0 && static_cast<size_t>(n) >= next->iov_len) {
            n -= static_cast<ssize_t>(next->iov_len);
            ++next;
            --left;
        }
        if (n > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + n;
            next->iov_len -= static_cast<size_t>(n);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zvcdec INPUT.zvc OUTPUT.yuv\n");
        return 1;
    }
    struct sigaction fault {};
    fault.sa_handler = onInputFault;
    ::sigaction(SIGBUS, &fault, nullptr);
    std::string why;
    Input input;
    if (!input.open(argv[1], &why)) {
        std::fprintf(stderr, "zvcdec: cannot read %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        std::fprintf(stderr, "zvcdec: cannot write %s\n", argv[2]);
        return 1;
    }

    static zvc_decoder dec;
    if (zvc_decoder_open_memory(&dec, input.data(), input.size()) != 0) {
        std::fprintf(stderr, "zvcdec: cannot open the decoder\n");
        ::close(out);
        return 1;
    }
    int32_t widths[3], heights[3];
    std::vector<iovec> rows;
    bool written = true;
    bool padded = false;  // only zero bytes follow the last picture
    while (written) {
        if (dec.pictures != 0 && onlyZerosAfter(input.data(), input.size(), zvc_decoder_consumed_bits(&dec))) {
            padded = true;
            break;
        }
        if (zvc_decode_frame(&dec, widths, heights) < 0) break;
        written = writePicture(out, dec, widths, heights, &rows);
    }
    const int32_t status = padded ? ZVC_STATUS_END : dec.status;
    const uint32_t pictures = dec.pictures;
    zvc_decoder_close(&dec);
    if (::close(out) != 0 || !written) {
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
