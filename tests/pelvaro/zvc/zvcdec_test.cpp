// The command-line decoder: raw I420 of every picture, and its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/pelvaro/zvc/zvc_stream_writer.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using zvctest::BitWriter;
using zvctest::Header;

class Zvcdec : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zvcdec_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const std::vector<uint8_t>& stream) {
        const fs::path in = dir / "in.zvc";
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                   static_cast<std::streamsize>(stream.size()));
        const std::string command =
            testsupport::testPath("ZVCDEC_PATH") + " " + in.string() + " " + (dir / "out.yuv").string() + " > /dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    uintmax_t outputSize() const { return fs::file_size(dir / "out.yuv"); }

    fs::path dir;
};

TEST_F(Zvcdec, WritesEveryPictureAtTheOutputSize) {
    BitWriter w;
    Header h;
    h.display_width = 100;  // output 100 x 48, chroma 50 x 24
    writeFirstHeader(w, 128, 48, h);
    zvctest::writeEmptyGroups(w, 6);
    h.half_mode = 1;  // then a half-height picture: 100 x 24
    writeLaterHeader(w, 128, h);
    zvctest::writeEmptyGroups(w, 4);
    EXPECT_EQ(run(w.finish()), 0);
    EXPECT_EQ(outputSize(), 100u * 48 + 2 * 50 * 24 + 100 * 24 + 2 * 50 * 12);
}

// Zero bytes after the last picture (a writer's padding, the look-ahead a FIFO needs) are no
// picture: the stream ends there cleanly, however long the padding.
TEST_F(Zvcdec, ZeroPaddingAfterTheLastPictureEndsCleanly) {
    for (const size_t padding : {size_t{4}, size_t{200}, size_t{20000}}) {
        BitWriter w;
        Header h;
        writeFirstHeader(w, 128, 48, h);
        zvctest::writeEmptyGroups(w, 6);
        std::vector<uint8_t> stream = w.finish();
        stream.resize(stream.size() + padding, 0);
        EXPECT_EQ(run(stream), 0) << padding;
        EXPECT_EQ(outputSize(), 128u * 48 * 3 / 2) << padding;
    }
}

TEST_F(Zvcdec, RefusedAndTruncatedStreamsFail) {
    BitWriter refused;
    writeFirstHeader(refused, 2000, 48, Header{});
    zvctest::writeEmptyGroups(refused, 4);
    EXPECT_EQ(run(refused.finish()), 2);

    BitWriter truncated;
    writeFirstHeader(truncated, 128, 48, Header{});
    zvctest::writeEmptyGroups(truncated, 5);
    EXPECT_EQ(run(truncated.finish()), 3);

    const std::string usage = testsupport::testPath("ZVCDEC_PATH") + " > /dev/null 2>&1";
    const int status = std::system(usage.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A named pipe is read as it comes (only regular files are mapped): the writer's one rendezvous
// is with the read that takes the stream.
TEST_F(Zvcdec, ReadsAStreamFromANamedPipe) {
    BitWriter w;
    writeFirstHeader(w, 128, 48, Header{});
    zvctest::writeEmptyGroups(w, 6);
    const std::vector<uint8_t> stream = w.finish();
    const fs::path in = dir / "in.pipe";
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // a reader that went away fails the write, not the test
    std::thread writer([&] {
        const int fd = ::open(in.c_str(), O_WRONLY);
        if (fd < 0) return;
        (void)!::write(fd, stream.data(), stream.size());
        ::close(fd);
    });
    // Bounded, so that a decoder waiting for a writer that has gone fails instead of hanging.
    const std::string command = "timeout 20 " + testsupport::testPath("ZVCDEC_PATH") + " " + in.string() + " " +
                                (dir / "out.yuv").string() + " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) {  // the writer is still waiting: release it
        const int fd = ::open(in.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    writer.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(outputSize(), 128u * 48 * 3 / 2);
}

// The input file is cut while zvcdec decodes it (it waits on a full pipe after the first picture,
// whose later pictures then lie beyond the new end): the stream as it was read, or a file error
// with a reason, never a crash.
TEST_F(Zvcdec, InputCutWhileDecodingIsAFileError) {
    BitWriter w;
    Header h;
    writeFirstHeader(w, 1920, 1088, h);  // 3 MB a picture, far more than a pipe holds
    zvctest::writeEmptyGroups(w, 30 * 68);
    for (int n = 0; n < 7; ++n) {
        writeLaterHeader(w, 1920, h);
        zvctest::writeEmptyGroups(w, 30 * 68);
    }
    const std::vector<uint8_t> stream = w.finish();
    ASSERT_GT(stream.size(), 8u * 4096);
    const fs::path in = dir / "in.zvc", out = dir / "out.pipe", log = dir / "log.txt";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                               static_cast<std::streamsize>(stream.size()));
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);

    int status = -1;
    std::thread decoder([&] {
        const std::string command = testsupport::testPath("ZVCDEC_PATH") + " " + in.string() + " " + out.string() + " > " +
                                    log.string() + " 2>&1";
        status = std::system(command.c_str());
    });
    const int pipe = ::open(out.c_str(), O_RDONLY);
    ASSERT_GE(pipe, 0);
    char byte;
    ASSERT_EQ(::read(pipe, &byte, 1), 1);  // the first picture is being written: the input is open
    fs::resize_file(in, 4096);
    char buffer[1 << 16];
    while (::read(pipe, buffer, sizeof buffer) > 0) {
    }
    ::close(pipe);
    decoder.join();
    std::ifstream text(log);
    const std::string output((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 1) << code << ": " << output;
    if (code == 1) {
        EXPECT_NE(output.find("the input file was cut while it was decoded"), std::string::npos) << output;
    }
}

}  // namespace
