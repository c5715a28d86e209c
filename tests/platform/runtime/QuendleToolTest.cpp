// The application executable: it starts, announces itself, and ends cleanly on SIGTERM, SIGINT or
// after --run-for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace {

struct ToolRun {
    int status = -1;
    std::string output;
};

// Starts quendle with `args`; once it has printed its start-up line, sends `sig` (0: none).
ToolRun runQuendle(std::vector<std::string> args, int sig) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    std::string path = QUENDLE_PATH;
    argv.push_back(path.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ToolRun run;
    char buf[256];
    bool signalled = false;
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, static_cast<size_t>(n));
        if (sig && !signalled && run.output.find("started") != std::string::npos) {
            kill(pid, sig);
            signalled = true;
        }
    }
    close(fds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

TEST(QuendleTool, EndsCleanlyOnTerminationSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        const ToolRun run = runQuendle({}, sig);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        EXPECT_NE(run.output.find("quendle: started"), std::string::npos);
        EXPECT_NE(run.output.find(sig == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
                  std::string::npos)
            << run.output;
    }
}

TEST(QuendleTool, RunForEndsAfterTheGivenTimeAndBadArgumentsAreRefused) {
    const auto t0 = std::chrono::steady_clock::now();
    const ToolRun run = runQuendle({"--run-for", "0.2"}, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_NE(run.output.find("stopped after 0.2 s"), std::string::npos) << run.output;
    EXPECT_GE(took, 0.2);
    EXPECT_LT(took, 5.0);

    const ToolRun bad = runQuendle({"--run-for", "soon"}, 0);
    ASSERT_TRUE(WIFEXITED(bad.status));
    EXPECT_EQ(WEXITSTATUS(bad.status), 2);
}

}  // namespace
