// Fatal signals and uncaught exceptions.
//
// The fault handler does only async-signal-safe work: it counts the entry, copies the signal
// information and context, unwinds its own stack into static storage, wakes the crash worker
// (a thread started at install) through a pipe and waits in poll, bounded (`CrixSettings::
// crashWaitSeconds`). The worker fills the crash record (names, threads, images, registers, crash
// log), saves it, calls the application's callback and uploads it. Then the faulting thread puts
// the previous handlers back and the signal ends the process: a returning fault re-executes, any
// other signal is raised again. When the worker is stuck (the crashed thread held a lock it
// needs), the bound ends the wait and the process all the same.
//
// An uncaught C++ exception reaches the terminate hook, which names it in the record (the
// platform exception's name, else the demangled type; reason what()) and aborts; the SIGABRT
// capture then finds the throw frames still on the stack.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>

namespace crixsdk {

class CrixSigHandler {
public:
    static constexpr size_t kAltStackSize = 0x10000;
    static const int kFatalSignals[];
    static const size_t kFatalSignalCount;

    static std::shared_ptr<CrixSigHandler> sharedInstance();

    void enableHandler(bool value) { handlerEnable_ = value; }
    bool install();
    bool uninstall();
    bool InitAltStack();
    bool UnInitAltStack();
    bool checkHandler();
    bool reset();
    bool isInstalled() const;

private:
    std::atomic<bool> handlerEnable_{true};
};

class CrixNSExpHandler {
public:
    static std::shared_ptr<CrixNSExpHandler> sharedInstance();

    void enableHandler(bool value) { handlerEnable_ = value; }
    bool enableSignalHandlerCheck(bool value);
    bool isSignalHandlerCheckEnable() const { return signalHandlerResetable_; }
    bool install();
    bool uninstall();
    bool checkHandler();

private:
    std::atomic<bool> handlerEnable_{true};
    std::atomic<bool> signalHandlerResetable_{false};
};

// Names of a signal and its code; decimal texts (written into `buffer`, at least 30 bytes: the
// number at 0, the code at 15) when the tables have none.
void crixSignalNameAndCode(const siginfo_t* info, char* buffer, const char** name, const char** code);

void crixSignalHandler(int signal, siginfo_t* info, void* context);
[[noreturn]] void crixUncaughtExceptionHandler();

// Entries into the fault handler during this process.
int crixFatalSignalCount();

}  // namespace crixsdk
