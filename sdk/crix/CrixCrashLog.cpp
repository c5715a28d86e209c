/*
 * Writes the text side of the current crash record: the crashed thread's registers and the full
 * crash log. collectAllRegisterInfos formats the saved processor context into the record, and
 * crixBuildCrashLog joins that text with the record's threads, the model's process and device
 * facts and the image list, then puts the result back in the record. The registers, threads and
 * short names must be collected before the log is built, because nothing here collects them on
 * demand.
 */
#include "sdk/crix/CrixCrashLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/storage/Bundle.h"
#include "sdk/crix/CrixCapture.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"

namespace crixsdk {

namespace {

// Appends at most 1023 bytes per call. vsnprintf returns the length the whole text would have had,
// 1500 for instance, so the length is capped at what the buffer holds; a negative result means
// failure and adds nothing. Text of unbounded length belongs in a plain string append.
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) out.append(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

using ull = unsigned long long;

}  // namespace

std::shared_ptr<CrixRegisterDataCollector> CrixRegisterDataCollector::sharedInstance() {
    static const auto shared = std::make_shared<CrixRegisterDataCollector>();
    return shared;
}

const char* crixCodeType() {
#if defined(__aarch64__)
    return "ARM-64 (Native)";
#else
    return "X86-64 (Native)";
#endif
}

std::string CrixRegisterDataCollector::registerText(uint32_t threadIndex, const ucontext_t& context) {
    std::string out;
#if defined(__x86_64__)
    // gregs holds signed values, so r casts them to the unsigned type that %llx expects. %#018llx
    // counts the 0x in its width: 0x10 prints as 0x0000000000000010, while zero prints as 18 zeros
    // with no 0x.
    const auto* g = context.uc_mcontext.gregs;
    const auto r = [g](int i) { return static_cast<ull>(g[i]); };
    appendf(out, "\nThread %u crashed with X86-64 Thread State:\n", threadIndex);
    appendf(out, "    rax: %#018llx    rbx: %#018llx    rcx: %#018llx    rdx: %#018llx\n", r(REG_RAX), r(REG_RBX),
            r(REG_RCX), r(REG_RDX));
    appendf(out, "    rdi: %#018llx    rsi: %#018llx    rbp: %#018llx    rsp: %#018llx\n", r(REG_RDI), r(REG_RSI),
            r(REG_RBP), r(REG_RSP));
    appendf(out, "     r8: %#018llx     r9: %#018llx    r10: %#018llx    r11: %#018llx\n", r(REG_R8), r(REG_R9),
            r(REG_R10), r(REG_R11));
    appendf(out, "    r12: %#018llx    r13: %#018llx    r14: %#018llx    r15: %#018llx\n", r(REG_R12), r(REG_R13),
            r(REG_R14), r(REG_R15));
    appendf(out, "    rip: %#018llx rflags: %#018llx\n ", r(REG_RIP), r(REG_EFL));
#elif defined(__aarch64__)
    const auto& m = context.uc_mcontext;
    const auto x = [&m](int i) { return static_cast<ull>(m.regs[i]); };
    appendf(out, "\nThread %u crashed with ARM 64 Thread State:\n", threadIndex);
    appendf(out, "     x0:  %#018llx    x1: %#018llx    x2: %#018llx     x3: %#018llx\n", x(0), x(1), x(2), x(3));
    appendf(out, "     x4:  %#018llx    x5: %#018llx    x6: %#018llx     x7: %#018llx\n", x(4), x(5), x(6), x(7));
    appendf(out, "     x8:  %#018llx    x9: %#018llx   x10: %#018llx    x11: %#018llx\n", x(8), x(9), x(10), x(11));
    appendf(out, "    x12: %#018llx    x13: %#018llx   x14: %#018llx    x15: %#018llx\n", x(12), x(13), x(14),
            x(15));
    appendf(out, "    x16: %#018llx    x17: %#018llx   x18: %#018llx    x19: %#018llx\n", x(16), x(17), x(18),
            x(19));
    appendf(out, "    x20: %#018llx    x21: %#018llx   x22: %#018llx    x23: %#018llx\n", x(20), x(21), x(22),
            x(23));
    appendf(out, "    x24: %#018llx    x25: %#018llx   x26: %#018llx    x27: %#018llx\n", x(24), x(25), x(26),
            x(27));
    // regs[29] is the frame pointer and regs[30] the link register; the array ends there, so sp,
    // pc and pstate are read from fields of their own.
    appendf(out, "    x28: %#018llx    fp: %#018llx    lr: %#018llx    \n", x(28), x(29), x(30));
    appendf(out, "    sp: %#018llx     pc: %#018llx    cpsr: %#010x\n ", static_cast<ull>(m.sp),
            static_cast<ull>(m.pc), static_cast<unsigned>(m.pstate));
#else
    (void)context;
    appendf(out, "\nThread %u crashed\n ", threadIndex);
#endif
    return out;
}

void CrixRegisterDataCollector::collectAllRegisterInfos(uint32_t threadIndex, const ucontext_t* context, bool) {
    // Without a context the record keeps the register text it already had.
    if (!context) return;
    CrixCrashData::expData()->registerDatas = registerText(threadIndex, *context);
}

bool crixBuildCrashLog() {
    crixInfo("generate the crash log");
    auto r = CrixCrashData::expData();
    auto m = CrixModelBase::getDefualtAnaModel();
    std::string log;
    const auto add = [&log](const std::string& text) { log += text; };
    add("Handler: " + r->handler + "\n\n");
    add("Hardware Model: " + m->hardwareModel + "\n");
    appendf(log, "Process: %s [%lu]\n", m->processName.c_str(), static_cast<unsigned long>(m->processId));
    auto bundle = platform::Bundle::mainBundle();
    add("Path: " + (bundle ? bundle->resourcePath() : std::string("(null)")) + "\n");
    add("Identifier: " + m->bundleId + "\n");
    add("Version: " + m->appVersion + "\n");
    add(std::string("Code Type: ") + crixCodeType() + "\n");
    appendf(log, "Parent Process: %s [%lu]\n\n", m->parentProcName.c_str(),
            static_cast<unsigned long>(m->parentProcId));
    add("Date/Time: " + CrixDeviceUtil::getFullTimeMsStr() + "\n");
    add("OS Version: " + m->osVer + "\n");
    add("Report Version: 104\n\n");
    const auto timeLine = [&](const char* title, int64_t millis) {
        // A time below 1 counts as not set, and its line is left out. Others go from milliseconds
        // to seconds: 1500 is passed on as 1.5.
        if (millis >= 1) add(std::string(title) + CrixDeviceUtil::getFullTimeStrBy(double(millis) / 1000.0) + "\n");
    };
    timeLine("SDK start time: ", m->startTime);
    timeLine("SDK enter background time: ", m->backGroundTime);
    timeLine("SDK resume time: ", m->resumeTime);
    const int64_t delta = m->serverTimeDelta.load();
    // Whole seconds, cut toward zero: a delta of 1999 prints as 1, one of -500 as 0.
    if (delta != 0) appendf(log, "SDK server time delta: %lli s\n", static_cast<long long>(delta / 1000));
    const int64_t last = m->lastRecordTime.load();
    // With no record time yet, the gap is counted from the SDK start: now 10000, last 0 and
    // startTime 4000 give 6000 ms.
    appendf(log, "last record time delta : %lli ms\n",
            static_cast<long long>(CrixDeviceUtil::nowMillis() - (last < 1 ? m->startTime : last)));
    if (!m->sdkVersion.empty()) add("Xov SDK Version: " + m->sdkVersion + "\n");
    if (!m->userid.empty()) add("Xov Registed Uin : " + m->userid + "\n");
    if (const auto udid = m->openudid(); !udid.empty()) add("Xov DeviceId: " + udid + "\n");
    if (!m->pIdentity.empty()) add("Xov CI UUID: " + m->pIdentity + "\n");
    add("Xov APP KEY: " + m->appId + "\n\n");
    if (r->crashOnceMore && !r->lastExceptionInfo.empty())
        add("Last Exception :\n" + r->lastExceptionInfo + "\n------\n\n");
    if (r->ocThreadInfo) add("Last Exception Backtrace :\n" + r->ocThreadInfo->getCurrThreadStackLines() + "\n");
    add("Exception Type: " + r->type + "\n");
    add("Exception Codes: " + r->error + " at " + r->address + "\n");
    if (r->crashThreadInfo) appendf(log, "Crashed Thread: %d\n\n", r->crashThreadInfo->threadIndex);
    // Threads are printed in the order the record holds them, so the crashed one is found by its
    // Crashed suffix, not by its place.
    for (const auto& thread : r->allThreadInfos) {
        if (!thread.threadName.empty()) appendf(log, "Thread %d Name: %s\n", thread.threadIndex, thread.threadName.c_str());
        appendf(log, "Thread %d%s: \n", thread.threadIndex, thread.isCrashThread ? " Crashed" : "");
        for (const auto& frame : thread.threadStacks) add(frame.getFullStackLine() + "\n");
        add("\n");
    }
    if (!r->registerDatas.empty()) add(r->registerDatas + "\n");
    if (!r->objcMsgData.empty()) add("x-detect: " + r->objcMsgData + "\n\n");
    if (auto images = CrixBinaryImageCollector::sharedInstance()->getAllBinarys()) {
        add("Binary Images:\n");
        for (const auto& image : *images) {
            // Only images named in allStackShortNames are listed, compared by short name. With
            // that list empty, the heading stands alone.
            if (std::find(r->allStackShortNames.begin(), r->allStackShortNames.end(), image.sname) ==
                r->allStackShortNames.end())
                continue;
            // The end address is the last byte inside the image: base 0x1000 and size 0x200 print
            // as 0x1000 - 0x11ff. The plus marks the image whose short name equals the model's
            // processName.
            appendf(log, "%#10llx - %#10llx %s%s %s <%s> ", static_cast<ull>(image.base),
                    static_cast<ull>(image.base + image.size - 1), image.sname == m->processName ? "+" : " ",
                    image.sname.c_str(), image.cpu.c_str(), image.uuid.c_str());
            // The path is added apart from the formatted part, so that appendf's limit cannot cut
            // it.
            add(image.name + "\n");
        }
    }
    // Stored only once complete, so the record keeps its former log until this line.
    r->crashlog = std::move(log);
    return true;
}

}  // namespace crixsdk
