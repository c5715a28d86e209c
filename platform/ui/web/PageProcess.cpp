#include "platform/ui/web/PageProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/LogText.h"
#include "platform/core/detail/Activity.h"
#include "platform/runtime/ProcessorWait.h"
#include "platform/ui/web/PageStorage.h"

extern char** environ;

namespace platform::ui::web {

// Where the build put the page program (PageProgramPath.cpp, made by the build).
extern const char* const kBuiltPageProgram;

namespace {

std::mutex& programMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& programOverride() {
    static std::string path;
    return path;
}

bool isExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

using SteadyClock = std::chrono::steady_clock;

double processCPUSeconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::string describeStatus(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return "its process exited with status " + std::to_string(info.si_status);
    const int signal = info.si_status;
    if (signal == SIGXCPU || signal == SIGKILL)
        // The kernel's CPU-time limit sends SIGXCPU, then SIGKILL past the hard limit.
        return "its process was ended by signal " + std::to_string(signal) + (signal == SIGXCPU ? " (its CPU time is used up)" : "");
    return "its process was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

// The page program's environment: only what the sanitizer runtimes and the loader need. A page
// process never writes a leak report (it ends by SIGKILL or _exit), so the leak check is off.
std::vector<std::string> programEnvironment() {
    std::vector<std::string> out;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
        const char* value = std::getenv(name);
        std::string entry = std::string(name) + "=" + (value ? value : "");
        if (std::string(name) == "ASAN_OPTIONS") entry += std::string(value && *value ? ":" : "") + "detect_leaks=0";
        if (value || std::string(name) == "ASAN_OPTIONS") out.push_back(entry);
    }
    return out;
}

}  // namespace

std::string pageProgramPath() {
    {
        std::lock_guard lock(programMutex());
        if (!programOverride().empty()) return programOverride();
    }
    if (const char* setting = std::getenv("QUENDLE_PAGE_PROGRAM"); setting && *setting) return setting;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, static_cast<size_t>(n));
        beside = beside.substr(0, beside.rfind('/') + 1) + "quendle-page";
        if (isExecutable(beside)) return beside;
    }
    return kBuiltPageProgram;
}

void setPageProgramPath(std::string path) {
    std::lock_guard lock(programMutex());
    programOverride() = std::move(path);
}

struct PageProcess::Connection : std::enable_shared_from_this<Connection> {
    Options options;
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;  // the application's end, non-blocking
    int wakefd = -1;  // eventfd: the main thread has something for the connection's thread
    clockid_t cpuClock{};
    bool haveCPUClock = false;

    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Incoming> inbox;
    bool wakePending = false;  // `wake` was called and the inbox has not been emptied since
    std::string outgoing;      // frames not yet written (from `outgoingSent` on)
    size_t outgoingSent = 0;
    bool stopping = false;
    bool ended = false;        // nothing more comes: stopped, or the process ended
    int turnsInFlight = 0;     // each holds one unit of the virtual clock's activity
    std::deque<SteadyClock::time_point> turnStarts;
    double turnCPUStart = 0;
    double turnServedSeconds = 0;  // the front turn's storage calls, served by the application

    // The connection thread's own.
    protocol::FrameReader reader{true};
    double consoleTokens = 0;
    double consoleRefilled = 0;
    std::atomic<size_t> consoleDropped{0};  // also read by `end` on the main thread

    ~Connection() {
        for (int fd : {pidfd, socket, wakefd})
            if (fd >= 0) ::close(fd);
    }

    void poke() const {
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakefd, &one, sizeof one);
    }

    // Hands a message to the main thread. Called with the lock held; `wake` is called after it.
    bool pushLocked(Incoming message) {
        inbox.push_back(std::move(message));
        arrived.notify_all();
        if (wakePending) return false;
        wakePending = true;
        return true;
    }
    void push(Incoming message) {
        bool wakeNow;
        {
            std::lock_guard lock(mutex);
            if (ended || stopping) return;
            wakeNow = pushLocked(std::move(message));
        }
        if (wakeNow && options.wake) options.wake();
    }

    // The process is over: the owner hears why (unless it ended it), and the turns in flight stop
    // counting as work.
    void finish(std::optional<std::string> reason) {
        bool wakeNow = false;
        int units;
        {
            std::lock_guard lock(mutex);
            if (reason && !ended) {
                Incoming message;
                message.kind = Incoming::Kind::Ended;
                message.reason = std::move(*reason);
                wakeNow = pushLocked(std::move(message));
            }
            ended = true;
            units = turnsInFlight;
            turnsInFlight = 0;
            turnStarts.clear();
        }
        if (wakeNow && options.wake) options.wake();
        if (units > 0) detail::activityRemove(units);
    }

    void kill() const {
        if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }

    // Console lines pass up to the burst, then at the rate; the lines dropped meanwhile are named
    // in one line before the next that passes.
    void consoleLine(std::string line) {
        const double now = Clock::uptime();
        consoleTokens = std::min(static_cast<double>(options.consoleBurst),
                                 consoleTokens + (now - consoleRefilled) * options.consolePerSecond);
        consoleRefilled = now;
        const double cost = consoleDropped > 0 ? 2 : 1;
        if (consoleTokens < cost) {
            ++consoleDropped;
            return;
        }
        consoleTokens -= cost;
        Incoming message;
        message.line = droppedLine();
        if (!message.line.empty()) push(message);
        message.line = std::move(line);
        push(std::move(message));
    }
    // The line naming the lines dropped since one last passed; "" when none were (and then none are
    // counted any more).
    std::string droppedLine() {
        const size_t dropped = consoleDropped.exchange(0);
        if (dropped == 0) return {};
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", options.consolePerSecond);
        return "page view: " + std::to_string(dropped) + " console line(s) of " + options.address +
               " dropped (a page logs at most " + std::to_string(options.consoleBurst) + " lines at once and " + rate +
               " a second)";
    }

    protocol::StorageAnswerMessage storageAnswer(const protocol::StorageRequestMessage& request) const {
        protocol::StorageAnswerMessage answer;
        PageStorage* store = options.storage.get();
        if (!store) return answer;
        switch (request.op) {
            case protocol::StorageOp::Get:
                if (auto item = store->item(request.key)) {
                    answer.present = true;
                    answer.text = std::move(*item);
                }
                break;
            case protocol::StorageOp::Set: answer.ok = store->setItem(request.key, request.value); break;
            case protocol::StorageOp::Remove: store->removeItem(request.key); break;
            case protocol::StorageOp::Clear: store->clear(); break;
            case protocol::StorageOp::Key:
                if (auto key = store->key(static_cast<size_t>(request.index))) {
                    answer.present = true;
                    answer.text = std::move(*key);
                }
                break;
            case protocol::StorageOp::Length: answer.number = store->length(); break;
        }
        return answer;
    }

    // One frame from the page; false when it ends the conversation.
    bool handle(protocol::Type type, const std::string& fields) {
        switch (type) {
            case protocol::Type::Console: {
                auto message = protocol::decodeConsole(fields);
                if (!message) return false;
                consoleLine(escapedForLog(message->line, protocol::kMaxConsoleLineBytes));
                return true;
            }
            case protocol::Type::StorageRequest: {
                auto request = protocol::decodeStorageRequest(fields);
                if (!request) return false;
                // What serving cost the application, less the time a busy machine kept this thread
                // from a processor (a slow disk still counts: the page's writes cause it).
                const TimeLessProcessorWait serving;
                auto served = storageAnswer(*request);
                served.seconds = serving.seconds();
                const std::string answer = protocol::encode(served);
                std::lock_guard lock(mutex);
                outgoing += answer;
                turnServedSeconds += served.seconds;
                return true;
            }
            case protocol::Type::TurnDone: {
                auto turn = protocol::decodeTurnDone(fields);
                if (!turn) return false;
                Incoming message;
                message.kind = Incoming::Kind::TurnDone;
                message.turn = std::move(*turn);
                bool wakeNow;
                {
                    std::lock_guard lock(mutex);
                    if (stopping || ended) return true;    // the owner is done with the page
                    if (turnsInFlight == 0) return false;  // an answer to no turn
                    message.turnCost =
                        haveCPUClock ? cpuSeconds() - turnCPUStart + turnServedSeconds
                                     : std::chrono::duration<double>(SteadyClock::now() - turnStarts.front()).count();
                    turnStarts.pop_front();
                    if (!turnStarts.empty()) startFrontTurnLocked();
                    --turnsInFlight;
                    wakeNow = pushLocked(std::move(message));
                }
                if (wakeNow && options.wake) options.wake();
                detail::activityRemove(1);  // after the answer is in the inbox: never quiet in between
                return true;
            }
            default: return false;
        }
    }

    double cpuSeconds() const { return haveCPUClock ? processCPUSeconds(cpuClock) : 0; }

    // The turn at the front of the queue starts now: its measures count from here.
    void startFrontTurnLocked() {
        turnStarts.front() = SteadyClock::now();
        turnCPUStart = cpuSeconds();
        turnServedSeconds = 0;
    }

    // A turn past its allowances ends the process; the reason, or nullopt while it is within them.
    std::optional<std::string> turnOverrun() {
        std::lock_guard lock(mutex);
        if (turnStarts.empty()) return std::nullopt;
        const double real = std::chrono::duration<double>(SteadyClock::now() - turnStarts.front()).count();
        const double cpu = cpuSeconds() - turnCPUStart;
        char text[160];
        if (cpu > options.turnCPUAllowance) {
            std::snprintf(text, sizeof text, "a turn of it used more than %g s of CPU time", options.turnCPUAllowance);
            return text;
        }
        if (real > options.turnRealAllowance) {
            std::snprintf(text, sizeof text, "it did not answer a turn within %g s", options.turnRealAllowance);
            return text;
        }
        return std::nullopt;
    }

    enum class Read { Frames, Quiet, Closed, Invalid };
    // Reads what the socket holds now and handles the whole frames in it.
    Read readSome(std::vector<char>& buffer) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got == 0) return Read::Closed;
        if (got < 0) return errno == EAGAIN || errno == EINTR ? Read::Quiet : Read::Closed;
        reader.append(std::string_view(buffer.data(), static_cast<size_t>(got)));
        protocol::Type type;
        std::string fields;
        protocol::FrameReader::Result result;
        while ((result = reader.next(type, fields)) == protocol::FrameReader::Result::Frame)
            if (!handle(type, fields)) return Read::Invalid;
        return result == protocol::FrameReader::Result::Invalid ? Read::Invalid : Read::Frames;
    }

    // The connection's thread.
    void run() {
        std::vector<char> buffer(64 * 1024);
        std::optional<std::string> reason;
        for (;;) {
            bool wantWrite, watching;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                wantWrite = outgoingSent < outgoing.size();
                watching = !turnStarts.empty();
            }
            pollfd fds[3] = {{socket, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                             {pidfd, POLLIN, 0},
                             {wakefd, POLLIN, 0}};
            const int ready = ::poll(fds, 3, watching ? 20 : -1);
            if (ready < 0 && errno != EINTR) {
                reason = "its connection failed";
                break;
            }
            if (fds[2].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] auto got = ::read(wakefd, &count, sizeof count);
            }
            if (fds[0].revents & POLLOUT) {
                std::lock_guard lock(mutex);
                const ssize_t sent = ::send(socket, outgoing.data() + outgoingSent, outgoing.size() - outgoingSent,
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) outgoingSent += static_cast<size_t>(sent);
                if (outgoingSent == outgoing.size()) {
                    outgoing.clear();
                    outgoing.shrink_to_fit();  // a page's bytes are not kept once sent
                    outgoingSent = 0;
                }
            }
            Read read = Read::Quiet;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read = readSome(buffer);
            // The process ended (or is ending): what it wrote before is still read.
            if (read == Read::Closed || (fds[1].revents & POLLIN))
                while (read == Read::Frames) read = readSome(buffer);
            if (read == Read::Invalid) {
                reason = "it sent a message the page view cannot read";
                kill();
                break;
            }
            if (read == Read::Closed || (fds[1].revents & POLLIN)) break;
            if (auto overrun = turnOverrun()) {
                reason = std::move(overrun);
                kill();
                break;
            }
        }
        // Reap the process (it ends by itself, or was killed: either way it is going).
        siginfo_t info{};
        int waited;
        do {
            waited = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
        } while (waited < 0 && errno == EINTR);
        bool stopped;
        {
            std::lock_guard lock(mutex);
            stopped = stopping;
        }
        if (!reason && waited == 0) reason = describeStatus(info);
        finish(stopped ? std::nullopt : std::move(reason));
    }
};

std::unique_ptr<PageProcess> PageProcess::start(Options options, std::string& error) {
    auto connection = std::make_shared<Connection>();
    connection->options = std::move(options);
    const Options& o = connection->options;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("no socket pair: ") + std::strerror(errno);
        return nullptr;
    }
    connection->socket = pair[0];
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    connection->wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    std::vector<std::string> args = {o.program, "--fd", "3", "--parent", std::to_string(::getpid()), "--cpu-seconds",
                                     std::to_string(o.cpuSeconds), "--address-space",
                                     std::to_string(o.addressSpace)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = programEnvironment();
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // Spawned from the main thread: the page's parent-death signal follows the thread that
    // spawned it, and the main thread lives as long as the application.
    const int spawned = ::posix_spawn(&connection->pid, o.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
        error = "the page program " + o.program + " could not be started: " + std::strerror(spawned);
        return nullptr;
    }
    connection->pidfd = pidfdOpen(connection->pid);
    if (connection->pidfd < 0 || connection->wakefd < 0) {
        error = std::string("the page process cannot be watched: ") + std::strerror(errno);
        ::kill(connection->pid, SIGKILL);
        ::waitpid(connection->pid, nullptr, 0);
        return nullptr;
    }
    connection->haveCPUClock = ::clock_getcpuclockid(connection->pid, &connection->cpuClock) == 0;
    connection->consoleTokens = static_cast<double>(o.consoleBurst);
    connection->consoleRefilled = Clock::uptime();
    // The thread keeps the connection while it runs; it ends once the process is reaped.
    std::thread([connection] { connection->run(); }).detach();
    return std::unique_ptr<PageProcess>(new PageProcess(connection));
}

PageProcess::~PageProcess() { end(); }

void PageProcess::startTurn(std::string frame) {
    {
        std::lock_guard lock(connection_->mutex);
        if (connection_->ended || connection_->stopping) return;
        connection_->turnStarts.push_back(SteadyClock::now());
        if (connection_->turnStarts.size() == 1) connection_->startFrontTurnLocked();
        ++connection_->turnsInFlight;
        if (connection_->outgoing.empty()) connection_->outgoing = std::move(frame);
        else connection_->outgoing += frame;
    }
    detail::activityAdd(1);
    connection_->poke();
}

bool PageProcess::turnInFlight() const {
    std::lock_guard lock(connection_->mutex);
    return connection_->turnsInFlight > 0;
}

std::string PageProcess::end() {
    {
        std::lock_guard lock(connection_->mutex);
        if (connection_->stopping) return {};
        connection_->stopping = true;
        connection_->inbox.clear();
    }
    connection_->kill();
    connection_->poke();
    // The turns in flight stop counting now, not when the thread gets round to it.
    connection_->finish(std::nullopt);
    return connection_->droppedLine();
}

bool PageProcess::isEnded() const {
    std::lock_guard lock(connection_->mutex);
    return connection_->ended || connection_->stopping;
}

pid_t PageProcess::pid() const { return connection_->pid; }

double PageProcess::cpuSeconds() const { return connection_->cpuSeconds(); }

std::optional<PageProcess::Incoming> PageProcess::take() {
    std::lock_guard lock(connection_->mutex);
    if (connection_->inbox.empty()) {
        connection_->wakePending = false;
        return std::nullopt;
    }
    Incoming message = std::move(connection_->inbox.front());
    connection_->inbox.pop_front();
    return message;
}

bool PageProcess::waitForMessage(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(connection_->mutex);
    return connection_->arrived.wait_until(lock, deadline, [&] { return !connection_->inbox.empty(); });
}

}  // namespace platform::ui::web
