// zvcdec on inputs that are no stream file: each ends with status 1 and a line saying what is
// wrong, never with an exception or an exhausted memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace {

TEST(ZvcdecFiles, RefusesInputsThatAreNoStreamWithAReason) {
    const std::string dir = testing::TempDir();
    const std::string out = dir + "zvcdec-file-test-" + std::to_string(getpid()) + ".yuv";
    const std::string empty = dir + "zvcdec-file-test-" + std::to_string(getpid()) + ".zvc";
    const std::string tiny = empty + ".tiny";
    // Opening for writing and closing at once leaves a file of zero bytes.
    fclose(fopen(empty.c_str(), "wb"));
    // Three bytes are enough not to count as empty, so this case gets past the reading and has to
    // be refused for holding no picture.
    std::FILE* three = fopen(tiny.c_str(), "wb");
    fwrite("abc", 1, 3, three);
    fclose(three);
    struct Case {
        std::string input;
        std::string message;
    };
    // The reasons after "cannot read" are worded as readInputFile gives them; "No such file" is
    // only the beginning of the system's text for a missing path.
    const std::vector<Case> cases = {
        {dir, "zvcdec: cannot read " + dir + ": is a directory"},
        {empty, "zvcdec: cannot read " + empty + ": is empty"},
        {tiny, "zvcdec: " + tiny + " holds no picture"},
        {"/dev/zero", "zvcdec: cannot read /dev/zero: larger than 128 MiB"},
        {"/nonexistent/in.zvc", "zvcdec: cannot read /nonexistent/in.zvc: No such file"},
    };
    for (const auto& c : cases) {
        testsupport::ChildProcess::Options options;
        // The reasons are searched for in output(), which therefore has to include standard error.
        options.mergeStandardError = true;
        testsupport::ChildProcess zvcdec(testsupport::testPath("ZVCDEC_PATH"), {c.input, out}, options);
        ASSERT_TRUE(zvcdec.started());
        EXPECT_EQ(zvcdec.wait(), 1) << c.input << ": " << zvcdec.output();
        EXPECT_NE(zvcdec.output().find(c.message), std::string::npos) << zvcdec.output();
    }
    unlink(empty.c_str());
    unlink(tiny.c_str());
    // If no case created the output file, unlink merely returns an error, which is ignored.
    unlink(out.c_str());
}

}  // namespace
