/*
 * Runs one page in a process that first cuts down its own rights. runPageProgram reads the command
 * line, locks the process down and only then serves the socket, so the filter is in place before
 * page bytes arrive. PageHost works in turns: run() takes a frame, a turn method drives the script
 * engine, and turnDone() sends the outcome. During a turn the engine calls back into PageHost:
 * console lines and storage requests go out at once, while timer changes and a navigation are
 * gathered and travel with the closing TurnDone.
 */
#include "platform/ui/web/PageHost.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/web/PageProtocol.h"
#include "platform/ui/web/PageReader.h"
#include "platform/ui/web/PageScript.h"
#include "platform/ui/web/PageStorage.h"

namespace platform::ui::web {

namespace {

// ---------------------------------------------------------------- locking down

bool fail(const char* step) {
    // Reads errno, so it must come straight after the failed call. The constant false lets a
    // caller report and give up in one return statement.
    std::fprintf(stderr, "quendle-page: %s: %s\n", step, std::strerror(errno));
    return false;
}

bool limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit both{soft, hard};
    return ::setrlimit(resource, &both) == 0;
}

#if defined(__x86_64__)
// Call numbers mean different calls on different architectures, so the filter compares this value
// before it looks at a number.
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

// The calls a page process never makes: opening or making files, changing the file system,
// sockets, new processes and programs, reaching into or signalling another process, and the
// kernel's larger surfaces. Refused with EPERM (the sanitizer runtimes meet a refusal they can
// live with, not a killed process).
const std::vector<long>& refusedCalls() {
    // The #ifdef guards are for older calls that newer architectures do not have: aarch64 has no
    // open or fork, for example, only openat and clone. A call added here without a guard must
    // exist on both.
    static const std::vector<long> calls = {
#define REFUSE(name) __NR_##name,
#ifdef __NR_open
        REFUSE(open)
#endif
#ifdef __NR_creat
        REFUSE(creat)
#endif
#ifdef __NR_fork
        REFUSE(fork)
#endif
#ifdef __NR_vfork
        REFUSE(vfork)
#endif
#ifdef __NR_mknod
        REFUSE(mknod)
#endif
#ifdef __NR_mkdir
        REFUSE(mkdir)
#endif
#ifdef __NR_rmdir
        REFUSE(rmdir)
#endif
#ifdef __NR_unlink
        REFUSE(unlink)
#endif
#ifdef __NR_rename
        REFUSE(rename)
#endif
#ifdef __NR_link
        REFUSE(link)
#endif
#ifdef __NR_symlink
        REFUSE(symlink)
#endif
#ifdef __NR_chmod
        REFUSE(chmod)
#endif
#ifdef __NR_chown
        REFUSE(chown)
#endif
#ifdef __NR_lchown
        REFUSE(lchown)
#endif
#ifdef __NR_utime
        REFUSE(utime)
#endif
#ifdef __NR_utimes
        REFUSE(utimes)
#endif
#ifdef __NR_futimesat
        REFUSE(futimesat)
#endif
        REFUSE(openat) REFUSE(openat2) REFUSE(open_by_handle_at) REFUSE(name_to_handle_at)
        REFUSE(socket) REFUSE(socketpair) REFUSE(connect) REFUSE(bind) REFUSE(listen) REFUSE(accept4)
#ifdef __NR_accept
        REFUSE(accept)
#endif
        REFUSE(execve) REFUSE(execveat) REFUSE(ptrace) REFUSE(process_vm_readv) REFUSE(process_vm_writev)
        REFUSE(kill) REFUSE(tkill) REFUSE(rt_sigqueueinfo) REFUSE(rt_tgsigqueueinfo)
        REFUSE(pidfd_open) REFUSE(pidfd_send_signal) REFUSE(pidfd_getfd)
        REFUSE(mknodat) REFUSE(mkdirat) REFUSE(unlinkat) REFUSE(renameat) REFUSE(renameat2) REFUSE(linkat)
        REFUSE(symlinkat) REFUSE(fchmod) REFUSE(fchmodat) REFUSE(fchown) REFUSE(fchownat) REFUSE(truncate)
        REFUSE(utimensat) REFUSE(setxattr) REFUSE(lsetxattr) REFUSE(fsetxattr) REFUSE(removexattr)
        REFUSE(lremovexattr) REFUSE(fremovexattr)
        REFUSE(mount) REFUSE(umount2) REFUSE(pivot_root) REFUSE(chroot) REFUSE(unshare) REFUSE(setns)
        REFUSE(bpf) REFUSE(perf_event_open) REFUSE(userfaultfd) REFUSE(io_uring_setup) REFUSE(keyctl)
        REFUSE(add_key) REFUSE(request_key) REFUSE(init_module) REFUSE(finit_module) REFUSE(delete_module)
        REFUSE(kexec_load) REFUSE(reboot) REFUSE(memfd_create) REFUSE(fanotify_init) REFUSE(inotify_init1)
#undef REFUSE
    };
    return calls;
}

bool installFilter() {
#if defined(__x86_64__) || defined(__aarch64__)
    const auto ret = [](uint32_t value) { return sock_filter BPF_STMT(BPF_RET | BPF_K, value); };
    // Puts the call number into the filter's accumulator, where it stays for the comparisons until
    // another load replaces it.
    const auto loadNumber = sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    const auto loadFirstArgument =
        sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]));  // its low half
    const uint32_t refuse = SECCOMP_RET_ERRNO | EPERM;
    // The last two numbers of a jump say how many instructions to skip when the test holds and
    // when it does not. Here a matching architecture skips the kill, and another one runs into it.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        ret(SECCOMP_RET_KILL_PROCESS),  // another architecture's calls: never ours
        loadNumber,
    };
#if defined(__x86_64__)
    // The x32 calls.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    // Without this, a number in the x32 range would equal none of the numbers tested below and
    // would reach the final allow.
    program.push_back(ret(refuse));
#endif
    // Each refused call takes two instructions: a match goes on to the refusal, a mismatch skips
    // it and meets the next test with the accumulator unchanged.
    for (long call : refusedCalls()) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
        program.push_back(ret(refuse));
    }
    // clone3 hides its flags in memory: refused as unknown, so the C library falls back to clone.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1));
    program.push_back(ret(SECCOMP_RET_ERRNO | ENOSYS));
    // clone: threads only.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 4));
    // This overwrites the call number, which is fine because both ways on from here end in a
    // return. Other calls skip all four instructions, so the tgkill test below still finds the
    // number loaded. A change in the length of this block must change that 4 too.
    program.push_back(loadFirstArgument);
    // Tests a bit rather than equality, since clone's flags come combined: with CLONE_THREAD set
    // the next instruction allows the call, without it the jump lands on the refusal.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
    program.push_back(ret(SECCOMP_RET_ALLOW));
    program.push_back(ret(refuse));
    // tgkill: its own threads only (abort raises its signal so).
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_tgkill, 0, 4));
    program.push_back(loadFirstArgument);
    // The process id is written into the filter as a constant when it is installed. It stays right
    // because the filter lets this process make threads but no child processes, which would have
    // ids of their own.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(::getpid()), 0, 1));
    program.push_back(ret(SECCOMP_RET_ALLOW));
    program.push_back(ret(refuse));
    // What no test has caught is allowed, so a call is refused only when it is listed or handled
    // above.
    program.push_back(ret(SECCOMP_RET_ALLOW));
    // Only points into the vector; the kernel takes its own copy during prctl, so the program may
    // go away when this function returns.
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
#else
    // Gives the caller's error line a reason to print, as no system call has failed here.
    errno = ENOSYS;
    return false;
#endif
}

// ---------------------------------------------------------------- the socket

bool writeAll(int fd, const std::string& bytes) {
    // A stream socket may take only part of the bytes, so the loop goes on from what was accepted:
    // of 100 bytes with 60 sent, the next call offers the last 40.
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------- the page

class PageHost final : public PageScriptHost {
public:
    // The descriptor is borrowed: nothing in this class closes it.
    explicit PageHost(int fd) : fd_(fd) {}

    // The first frame must be Load, and later ones must each start a turn. A frame that is out of
    // place or does not decode gives 2; once the page is loaded, a closed socket or an invalid
    // frame ends the loop with 0. When the socket fails in the middle of a turn, leave() ends the
    // process and this method does not return.
    int run() {
        protocol::Type type;
        std::string fields;
        if (!next(type, fields) || type != protocol::Type::Load) return 2;
        auto load = protocol::decodeLoad(fields);
        if (!load) return 2;
        page_ = std::move(*load);
        loadTurn();
        while (next(type, fields)) {
            if (type == protocol::Type::Evaluate) {
                auto message = protocol::decodeEvaluate(fields);
                if (!message) return 2;
                evaluateTurn(message->script);
            } else if (type == protocol::Type::FireTimers) {
                auto message = protocol::decodeFireTimers(fields);
                if (!message) return 2;
                timersTurn(message->ids);
            } else {
                return 2;  // nothing else starts a turn
            }
        }
        return 0;
    }

    // PageScriptHost
    void log(const std::string& line) override {
        send(protocol::encode(protocol::ConsoleMessage{protocol::cutText(line, protocol::kMaxConsoleLineBytes)}));
    }
    std::optional<std::string> storageItem(const std::string& key) override {
        auto answer = ask({protocol::StorageOp::Get, key, {}, 0});
        if (!answer.present) return std::nullopt;
        return std::move(answer.text);
    }
    bool setStorageItem(const std::string& key, const std::string& value) override {
        // Past the quota whatever the store holds: the view would refuse it too.
        if (key.size() + value.size() > kPageStorageQuota) return false;
        // The local test above saves a round trip for a pair that can never fit; for the others
        // the view, which knows what is stored, decides.
        return ask({protocol::StorageOp::Set, key, value, 0}).ok;
    }
    void removeStorageItem(const std::string& key) override { ask({protocol::StorageOp::Remove, key, {}, 0}); }
    void clearStorage() override { ask({protocol::StorageOp::Clear, {}, {}, 0}); }
    std::optional<std::string> storageKey(size_t index) override {
        auto answer = ask({protocol::StorageOp::Key, {}, {}, index});
        if (!answer.present) return std::nullopt;
        return std::move(answer.text);
    }
    size_t storageLength() override { return static_cast<size_t>(ask({protocol::StorageOp::Length, {}, {}, 0}).number); }
    void armTimer(int id, double seconds, bool repeats) override {
        // Only noted for turnDone(). Arming the same id again in one turn replaces the entry, so
        // the view hears of the last arming alone.
        armed_[id] = protocol::TimerArm{static_cast<uint32_t>(id), seconds, repeats};
    }
    void clearTimer(int id) override {
        // A timer armed in this turn was never the view's: it is simply not announced.
        if (armed_.erase(id) == 0) cleared_.insert(id);
    }
    // What the application spent on the page's storage calls (its file writes): the page's cost.
    // The time an answer takes to come back on a busy machine is not.
    double servedSeconds() const override { return served_; }

private:
    // Asks the reader before the socket, because one recv may have brought several frames and
    // waiting for more bytes then could block for good. A frame that came in pieces stays in the
    // reader between rounds. False means an invalid frame, a closed socket or a read error, and
    // callers do not learn which.
    bool next(protocol::Type& type, std::string& fields) {
        for (;;) {
            switch (reader_.next(type, fields)) {
                case protocol::FrameReader::Result::Frame: return true;
                case protocol::FrameReader::Result::Invalid: return false;
                case protocol::FrameReader::Result::NeedMore: break;
            }
            char buffer[64 * 1024];
            ssize_t n;
            do n = ::recv(fd_, buffer, sizeof buffer, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return false;
            reader_.append(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }

    // The view went away or said what it may not: nothing is left to do.
    [[noreturn]] static void leave() { ::_exit(0); }

    // Returns only when the whole frame is written, so callers have no failure to handle.
    void send(const std::string& frame) const {
        if (!writeAll(fd_, frame)) leave();
    }

    // Blocks the script until the answer arrives. The view may send nothing else meanwhile: any
    // frame but a StorageAnswer ends the process, so a new turn cannot begin inside a running one.
    protocol::StorageAnswerMessage ask(const protocol::StorageRequestMessage& request) {
        send(protocol::encode(request));
        protocol::Type type;
        std::string fields;
        if (!next(type, fields) || type != protocol::Type::StorageAnswer) leave();
        auto answer = protocol::decodeStorageAnswer(fields);
        if (!answer) leave();
        // The number comes from outside: one NaN would spoil the sum for good, and a negative
        // value would take back time already counted.
        if (std::isfinite(answer->seconds) && answer->seconds > 0) served_ += answer->seconds;
        return std::move(*answer);
    }

    // Builds the engine on first use, so a page without scripts costs none until the view
    // evaluates something. It starts with the title read from the HTML; after that turnDone() asks
    // the engine for the title.
    PageScript& engine() {
        if (!engine_) {
            PageScript::Options options;
            options.url = page_.url;
            options.title = content_.title;
            options.userAgent = page_.userAgent;
            options.memoryCap = static_cast<size_t>(page_.memoryCap);
            options.timeBudget = page_.budget;
            options.host = this;
            options.hasStorage = page_.hasStorage;
            // Only records the wish: the script runs on, a later navigation in the same turn
            // replaces this one, and turnDone() sends what is left.
            options.navigate = [this](PageNavigation navigation) { navigation_ = std::move(navigation); };
            engine_ = std::make_unique<PageScript>(std::move(options));
        }
        return *engine_;
    }

    void loadTurn() {
        content_ = readPage(page_.body);
        page_.body.clear();
        // clear() alone keeps the capacity; this asks for the HTML's memory back before the
        // scripts run.
        page_.body.shrink_to_fit();
        const auto& scripts = content_.scripts;
        if (scripts.external > 0)
            log("page view: " + std::to_string(scripts.external) + " script source(s) of the page not loaded");
        for (size_t i = 0; i < scripts.inlineScripts.size(); ++i) {
            // A page whose scripts ran past their budget runs no more of them.
            if (engine().isStopped()) {
                // Counts from the script about to run: of five scripts, if the second stopped the
                // engine, i is 2 here and three are reported.
                log("page view: " + std::to_string(scripts.inlineScripts.size() - i) +
                    " script(s) of the page not run: its scripts are stopped");
                break;
            }
            engine().evaluate(scripts.inlineScripts[i]);
        }
        // The script texts are not needed again, but the title in content_ is, for a page that
        // never gets an engine.
        content_.scripts = {};
        turnDone({});
    }

    void evaluateTurn(const std::string& script) {
        engine().beginTurn();
        const auto result = engine().evaluate(script);
        protocol::TurnDoneMessage done;
        // A failed evaluation sends ok as false and no answer text. A notice about a cut answer
        // goes out before TurnDone, so the view receives it while the turn is still open.
        done.ok = result.ok;
        if (result.ok && result.text.size() > protocol::kMaxAnswerBytes)
            log("page view: an answer of " + std::to_string(result.text.size()) + " bytes is cut to " +
                std::to_string(protocol::kMaxAnswerBytes));
        if (result.ok) done.answer = protocol::cutText(result.text, protocol::kMaxAnswerBytes);
        turnDone(std::move(done));
    }

    void timersTurn(const std::vector<uint32_t>& ids) {
        // Even with nothing to fire the turn is answered, since the view expects a TurnDone for
        // each turn it starts.
        if (!engine_) return turnDone({});  // a page without scripts has no timers
        std::vector<int> fire;
        // The wire carries unsigned ids and the engine takes int, so an id above INT32_MAX, which
        // no int timer can have, is dropped instead of being converted to a negative one.
        for (uint32_t id : ids)
            if (id <= static_cast<uint32_t>(INT32_MAX)) fire.push_back(static_cast<int>(id));
        engine_->beginTurn();
        engine_->fireTimers(fire);
        turnDone({});
    }

    void turnDone(protocol::TurnDoneMessage done) {
        done.title = engine_ ? engine_->title() : content_.title;
        // An address too long for the protocol is dropped with a console line and the page stays.
        // Either way the wish is reset, so it cannot turn up again in the next turn.
        if (navigation_) {
            if (navigation_->url.size() > protocol::kMaxAddressBytes) {
                log("page view: a navigation to an address of " + std::to_string(navigation_->url.size()) +
                    " bytes is not taken (at most " + std::to_string(protocol::kMaxAddressBytes) + ")");
            } else {
                done.navigation = navigation_->kind == PageNavigation::Kind::Reload    ? protocol::NavigationKind::Reload
                                  : navigation_->kind == PageNavigation::Kind::Replace ? protocol::NavigationKind::Replace
                                                                                       : protocol::NavigationKind::Assign;
                done.navigationURL = std::move(navigation_->url);
            }
            navigation_.reset();
        }
        for (auto& [id, arm] : armed_) done.armed.push_back(arm);
        done.cleared.assign(cleared_.begin(), cleared_.end());
        // Emptied so that each turn reports only its own changes. A timer armed and cleared in one
        // turn appears in neither list; one armed in an earlier turn and cleared now appears in
        // cleared alone.
        armed_.clear();
        cleared_.clear();
        // The budget is asked first, so an engine that is both past its budget and stopped is
        // reported with the more exact cause.
        if (engine_ && engine_->ranPastBudget()) done.state = protocol::PageState::PastBudget;
        else if (engine_ && engine_->isStopped()) done.state = protocol::PageState::EngineStopped;
        send(protocol::encode(done));
    }

    int fd_;
    protocol::FrameReader reader_{false};
    // The Load message; its body is emptied once the page has been read, and the other fields
    // serve to build the engine.
    protocol::LoadMessage page_;
    PageContent content_;
    std::optional<PageNavigation> navigation_;
    std::map<int, protocol::TimerArm> armed_;
    std::set<uint32_t> cleared_;
    double served_ = 0;
    std::unique_ptr<PageScript> engine_;  // last: it clears its timers with the host as it goes
};

bool readNumber(const char* text, long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno and leaves it alone on success, so an old error
    // would otherwise look like a new one.
    errno = 0;
    out = std::strtoll(text, &end, 10);
    // The whole text must be a number: "12x" stops at the x and fails, as do "-1" and a value too
    // large for long long.
    return errno == 0 && *end == '\0' && out >= 0;
}

}  // namespace

std::optional<PageProgramOptions> pageProgramOptions(int argc, char** argv) {
    PageProgramOptions options;
    // Takes name and value in pairs. A name left without a value is not read here but caught by
    // the parity test below. A repeated option keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        long long value = 0;
        if (!readNumber(argv[i + 1], value)) return std::nullopt;
        if (name == "--fd") options.fd = static_cast<int>(value);
        else if (name == "--parent") options.parent = static_cast<pid_t>(value);
        else if (name == "--cpu-seconds") options.cpuSeconds = static_cast<long>(value);
        else if (name == "--address-space") options.addressSpace = static_cast<size_t>(value);
        else return std::nullopt;
    }
    // argc counts the program name, so complete pairs make it odd: four options give 9. The socket
    // may not be one of the standard three, and both it and the parent are required; the two
    // limits may be left out and then stay 0, for no limit.
    if (argc % 2 != 1 || options.fd < 3 || options.parent <= 0) return std::nullopt;
    return options;
}

// The standard three and the socket: no new descriptor. Under the sanitizers two more: their
// runtime tests whether memory can be read by writing it into a pipe it makes and closes at once
// (the undefined-behaviour check of a virtual call does, for one); refused, it takes every object
// for a bad one and ends the process.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr rlim_t kDescriptors = 6;
#else
// The limit is one above the highest descriptor number allowed, so 4 leaves room for 0 to 3.
constexpr rlim_t kDescriptors = 4;
#endif

bool lockDownPageProcess(const PageProgramOptions& options) {
    // Dies with the application; it may have died before this line took effect.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return fail("parent-death signal");
    // A process whose parent has died is given another, so a different parent id reveals a death
    // that came too early to raise the signal.
    if (::getppid() != options.parent) ::_exit(0);
    ::signal(SIGPIPE, SIG_IGN);
    // The socket always ends up at 3, the number runPageProgram serves. If it is there already
    // this must be skipped: dup2 would do nothing and the close would then shut the socket itself.
    if (options.fd != 3) {
        if (::dup2(options.fd, 3) < 0) return fail("socket");
        ::close(options.fd);
    }
    // Must follow the move to 3, or a socket with a higher number would be closed along with
    // whatever else was inherited.
    if (::close_range(4, ~0U, 0) != 0) return fail("closing descriptors");
    if (!limit(RLIMIT_CORE, 0, 0)) return fail("core limit");
    // SIGXCPU at the limit (the view names it), SIGKILL a second later should it be caught.
    const auto cpu = static_cast<rlim_t>(options.cpuSeconds);
    if (options.cpuSeconds > 0 && !limit(RLIMIT_CPU, cpu, cpu + 1)) return fail("CPU limit");
    if (options.addressSpace > 0 && !limit(RLIMIT_AS, options.addressSpace, options.addressSpace))
        return fail("address-space limit");
    // Stops new descriptors only; those already open above the limit would stay usable, which is
    // why they were closed first.
    if (!limit(RLIMIT_NOFILE, kDescriptors, kDescriptors)) return fail("descriptor limit");
    // Must come before the filter: the kernel takes a seccomp filter from an unprivileged process
    // only once this is set.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail("no new privileges");
    if (!installFilter()) return fail("system-call filter");
    return true;
}

int servePage(int fd) { return PageHost(fd).run(); }

// The exit status tells the cases apart: 2 for a bad command line or a protocol error, 3 when a
// lock-down step failed, 0 for a normal end.
int runPageProgram(int argc, char** argv) {
    const auto options = pageProgramOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: quendle-page --fd N --parent PID --cpu-seconds N --address-space BYTES\n"
                             "(started by the application's page view, never by hand)\n");
        return 2;
    }
    if (!lockDownPageProcess(*options)) return 3;
    // Leaves without the C library's exit work: nothing of the page is worth it.
    ::_exit(servePage(3));
}

}  // namespace platform::ui::web
