// quendle-box --commands as a program: a script of line commands drives the box's control port,
// and a phone connected to it (a bare TCP client here) receives what each command sends, in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "sim/boxcontrol/ByteMessage.h"
#include "sim/boxcontrol/ControlFrame.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace sim::control;

// A file in /tmp with this content, removed with the object.
struct TempFile {
    // The trailing X characters are a template: mkstemp overwrites them in the string's own
    // buffer, so afterwards the path names the file it made.
    std::string path = "/tmp/quendle-box-commands-XXXXXX";
    explicit TempFile(const std::string& content) {
        const int fd = mkstemp(path.data());
        if (fd >= 0) {
            const auto size = static_cast<ssize_t>(content.size());
            // A write that fails or falls short empties the path, and the first test asserts on
            // that before it starts the box, so a cut-off script is not run.
            if (write(fd, content.data(), content.size()) != size) path.clear();
            close(fd);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
};

// The phone's end of the control channel: connects to the box and reads its frames.
class Phone {
public:
    // The descriptor stays -1 until connectTo has run, so a phone that was never connected closes
    // nothing.
    ~Phone() {
        if (fd_ >= 0) close(fd_);
    }
    // Meant to be called once per object, since a second call would overwrite the descriptor. When
    // the connection fails, the socket stays with the object and the destructor closes it.
    bool connectTo(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    // The byte messages received, one short text each ("10119 1"), until `count` have come or
    // `seconds` pass.
    std::vector<std::string> messages(size_t count, double seconds) {
        // One deadline covers the whole call, on a clock that does not jump, so data trickling in
        // cannot extend the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The list lives in the object, so `count` is a total since the connection, not a number
        // of new messages. One read can complete several frames, so the result may hold more than
        // `count`.
        while (messages_.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the time left decides
            // whether to wait again.
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            uint8_t buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // The box closed the connection or the read failed: what has arrived so far is
            // returned, and the caller's comparison shows what is missing.
            if (n <= 0) break;
            reader_.append(buffer, static_cast<size_t>(n));
            // TCP keeps no frame boundaries, so a read may end inside a frame or bring several.
            // The reader keeps the bytes between reads, and this loop takes out each event that is
            // ready before polling again.
            while (auto event = reader_.next()) {
                if (event->kind == ReaderEvent::Kind::Frame) add(event->frame);
            }
        }
        return messages_;
    }

private:
    // Turns a frame into its short text. A frame with no data record, or whose data does not
    // decode, is dropped and does not count towards `count`.
    void add(const Frame& frame) {
        const Record* data = frame.record(kKeyData);
        if (!data) return;
        const auto message = ByteMessage::decode(data->data);
        if (!message) return;
        const Bytes& p = message->payload;
        std::string text = frame.moduleName() + " " + std::to_string(message->identifier);
        // The payload is shown only for these identifiers; others still appear as module and
        // number, so an unexpected message shows up in the comparison.
        switch (message->identifier) {
            case kEditInfo:
                text += " " + std::string(p.begin(), p.end());
                break;
            case kInputAction:
            case kMotion:
                // The size check keeps the four-byte read inside the payload; a shorter one leaves
                // the number off, and the text then differs from the expected one.
                if (p.size() >= 4) text += " " + std::to_string(readU32(p.data()));
                break;
            case kConnectionResponse:  // its second word: the mirrored screen started
                if (p.size() >= 8) text += " " + std::to_string(readU32(p.data() + 4));
                break;
            default:
                break;
        }
        messages_.push_back(text);
    }

    int fd_ = -1;
    FrameReader reader_;
    std::vector<std::string> messages_;
};

TEST(QuendleBoxCommands, AScriptWaitsForThePhoneThenEachCommandReachesItInOrder) {
    // Seven of these lines send something, matching the seven texts expected below; the comment,
    // the blank line, wait-link, sleep and the unknown command add none. Declared before the box,
    // the file outlives it.
    TempFile script(
        "# a text entry, then the page switches and two log-in pushes\n"
        "wait-link\n"
        "text-entry {\"inputType\": 129, \"hintText\": \"PIN\"}\n"
        "text-update {\"hintText\":\"Name\",\"inputType\":1}\n"
        "\n"
        "text-end\n"
        "sleep 0.05\n"
        "motion show\n"
        "motion hide\n"
        "reboot now\n"
        "push 10111\n"
        "push 10125\n");
    ASSERT_FALSE(script.path.empty());
    testsupport::ChildProcess::Options options;
    options.inheritQuendleSettings = false;
    options.mergeStandardError = true;
    testsupport::ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"),
                                  {"--discovery-port", "0", "--remote-port", "0", "--control-port", "0",
                                   "--no-heartbeat", "--commands", script.path, "--run-for", "30"},
                                  options);
    ASSERT_TRUE(box.started());
    std::smatch port;
    // The control port was given as 0, so the number to connect to is known only from this line of
    // output, whose one capture group holds it.
    ASSERT_TRUE(box.waitForOutput(std::regex("remote control \\d+ control (\\d+)"), &port)) << box.output();
    // Read now: the match points into the output, which later reads grow.
    const int controlPort = std::stoi(port[1]);

    // Until a phone is there the script waits.
    ASSERT_TRUE(box.waitForOutput(std::regex("\\[commands\\] wait-link"))) << box.output();
    // Must come before the phone connects. The wait-link line has already been seen, so a
    // text-entry within these 0.2 s would mean the script did not wait.
    EXPECT_FALSE(box.waitForOutput(std::regex("\\[commands\\] text-entry"), 0.2)) << box.output();

    Phone phone;
    ASSERT_TRUE(phone.connectTo(controlPort));
    // Returns as soon as seven messages are in; the 10 s are spent only when some are missing.
    const auto got = phone.messages(7, 10.0);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "RemoteInput 10113",
                       "RemoteInput 10112 {\"hintText\":\"Name\",\"inputType\":1}",
                       "RemoteInput 10108 1",
                       "LoginAndPay 10119 1",
                       "LoginAndPay 10119 0",
                       "LoginAndPay 10111 1",
                       "LoginAndPay 10125",
                   }));

    // A line that is no command is reported and the script goes on to its end.
    EXPECT_TRUE(box.waitForOutput(std::regex("\\[commands\\] unknown command: reboot now[\\s\\S]*"
                                             "\\[commands\\] push 10111[\\s\\S]*\\[commands\\] done")))
        << box.output();
    EXPECT_EQ(box.stop(SIGTERM), 0) << box.output();
}

TEST(QuendleBoxCommands, RefusesAScriptItCannotRunBeforeAnythingBinds) {
    testsupport::ChildProcess::Options options;
    options.inheritQuendleSettings = false;
    options.mergeStandardError = true;
    testsupport::ChildProcess missing(testsupport::testPath("QUENDLE_BOX_PATH"), {"--commands", "/nonexistent/script"}, options);
    ASSERT_TRUE(missing.started());
    EXPECT_EQ(missing.wait(), 1);
    EXPECT_NE(missing.output().find("--commands /nonexistent/script: cannot be read"), std::string::npos)
        << missing.output();

    // This script can be read, so the refusal below comes from combining it with --no-control, and
    // the different exit status (2, not 1) tells the two cases apart.
    TempFile script("wait-link\n");
    testsupport::ChildProcess withoutControl(testsupport::testPath("QUENDLE_BOX_PATH"), {"--no-control", "--commands", script.path},
                                             options);
    ASSERT_TRUE(withoutControl.started());
    EXPECT_EQ(withoutControl.wait(), 2);
    EXPECT_NE(withoutControl.output().find("--commands drives the control channel"), std::string::npos)
        << withoutControl.output();
}

}  // namespace
