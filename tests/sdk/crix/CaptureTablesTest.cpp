// The capture's tables and texts: signal names, processor texts, image bounds, the frame cache,
// the register text and the crash log from a synthetic context and record.
#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>

#include <regex>

#include "platform/diagnostics/ImageList.h"
#include "platform/locale/TimeZone.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Keychain.h"
#include "sdk/crix/CrixCapture.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashLog.h"
#include "sdk/crix/CrixKeychain.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSignals.h"
#include "tests/sdk/crix/CrixFixture.h"

namespace {

using namespace crixsdk;

// Checks the lookups and text builders behind a crash report with made-up input, so no process has
// to crash. The image and stack collectors, the model and the crash record are each reached
// through a shared accessor, so a test fills or loads them first and then reads the result back
// from the same object. Image lookups need loadBinarys to have run, and frame resolution relies on
// those images. The log builder takes no arguments and works from the model and record filled
// beforehand. The remaining tests cover time texts, the keychain helper's results and file
// creation dates.
TEST(CaptureTables, SignalAndCodeNames) {
    struct Case {
        int signal, code;
        const char* name;
        const char* codeName;
    };
    // A code without a name is expected as its decimal text: SI_TKILL is -6 on Linux, so SIGABRT
    // gives "-6". A null name marks a signal that should come out as its number.
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR"},
        {SIGABRT, SI_TKILL, "SIGABRT", "-6"},              {SIGABRT, 0, "SIGABRT", "0"},
        {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},      {SIGBUS, BUS_ADRALN, "SIGBUS", "BUS_ADRALN"},
        {SIGILL, ILL_ILLOPC, "SIGILL", "ILL_ILLOPC"},      {SIGTRAP, TRAP_BRKPT, "SIGTRAP", "TRAP_BRKPT"},
        {SIGPIPE, 0, "SIGPIPE", "0"},                      {SIGSYS, 1, "SIGSYS", "1"},
        {SIGRTMIN + 5, 3, nullptr, "3"},                   {SIGFPE, 99, "SIGFPE", "99"},
    };
    for (const auto& c : cases) {
        siginfo_t info{};
        info.si_signo = c.signal;
        info.si_code = c.code;
        // The real-time row needs two number texts at once, for the signal and for code 3, and
        // this buffer is the only storage the caller provides. It has to outlive both comparisons
        // below.
        char buffer[32];
        const char* name = nullptr;
        const char* code = nullptr;
        crixSignalNameAndCode(&info, buffer, &name, &code);
        // SIGRTMIN is a run-time value under glibc, so the expected number is worked out here
        // instead of being written in the table.
        EXPECT_STREQ(name, c.name ? c.name : std::to_string(c.signal).c_str()) << c.signal;
        EXPECT_STREQ(code, c.codeName) << c.signal << " " << c.code;
    }
}

TEST(CaptureTables, ProcessorAndHexTexts) {
    EXPECT_EQ(CrixBinaryImageCollector::getcpu(EM_X86_64), "x86_64");
    EXPECT_EQ(CrixBinaryImageCollector::getcpu(EM_AARCH64), "arm64");
    EXPECT_EQ(CrixBinaryImageCollector::getcpu(EM_386), "x86");
    EXPECT_EQ(CrixBinaryImageCollector::getcpu(EM_ARM), "arm");
    // A machine value without a name falls back to "cpu_" and its decimal number.
    EXPECT_EQ(CrixBinaryImageCollector::getcpu(99), "cpu_99");
    // 0x0a must keep its leading zero and 0x00 must not end the text, so four bytes always give
    // eight digits.
    const uint8_t bytes[] = {0x0a, 0xff, 0x00, 0x5c};
    EXPECT_EQ(CrixBinaryImageCollector::crix_encode16(bytes, 4), "0aff005c");
}

TEST(CaptureTables, ImagesCoverTheirCodeWithBothEndsIncluded) {
    auto images = CrixBinaryImageCollector::sharedInstance();
    images->loadBinarys();
    const auto list = images->getAllBinarys();
    ASSERT_TRUE(list && !list->empty());
    // The main executable is expected first in the list, with index 0.
    EXPECT_EQ(list->front().sname, "crix_sdk_test");
    EXPECT_EQ(list->front().index, 0);
    for (const auto& image : *list) EXPECT_TRUE(std::regex_match(image.uuid, std::regex("[0-9a-f]{32}"))) << image.name;
    // The address of a function linked into this test program, so its image must be the program
    // itself.
    const auto self = reinterpret_cast<uint64_t>(&crixCollectCrashContext);
    const auto found = images->getImageByAddr(self);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sname, "crix_sdk_test");
    EXPECT_EQ(images->getImageByAddr(found->base)->sname, "crix_sdk_test");
    // The range is closed: base + size, one past the last byte of a half-open range, still belongs
    // to the image.
    EXPECT_EQ(images->getImageByAddr(found->base + found->size)->sname, "crix_sdk_test");
    // 0x10 lies below every loaded image, so the lookup gives an empty result.
    EXPECT_FALSE(images->getImageByAddr(0x10));
}

TEST(CaptureTables, FramesAreResolvedOnceAndKeepTheIndexAskedFor) {
    auto stacks = CrixStackCollector::sharedInstance();
    CrixBinaryImageCollector::sharedInstance()->loadBinarys();
    stacks->setProcName("crix_sdk_test");
    stacks->setNeedSymbol(false);
    // A few bytes into the function, as an address taken from a running stack would be, not its
    // exact start.
    const uint64_t own = reinterpret_cast<uint64_t>(&crixCollectCrashContext) + 5;
    const uint64_t libc = reinterpret_cast<uint64_t>(&::sigaction) + 3;
    // The collector is shared and may already hold addresses, so the test compares growth and not
    // an absolute count.
    const size_t before = stacks->cachedAddressCount();
    const auto a = stacks->createAddrInfo(own, 3);
    const auto b = stacks->createAddrInfo(own, 5);
    ASSERT_TRUE(a && b);
    // The second request for the same address adds no entry; only the index differs between the
    // two results.
    EXPECT_EQ(stacks->cachedAddressCount(), before + 1);
    EXPECT_EQ(a->index, 3);
    EXPECT_EQ(b->index, 5);
    EXPECT_EQ(a->moduleName, b->moduleName);
    EXPECT_EQ(a->offset, b->offset);
    EXPECT_EQ(a->lineStr, b->lineStr);
    const auto image = CrixBinaryImageCollector::sharedInstance()->getImageByAddr(own);
    // The offset is taken from the address rounded down to 16 bytes. With base 0x400000 and
    // address 0x401235, the rounded address is 0x401230 and the offset 0x1230, printed as 4656.
    EXPECT_EQ(a->offset, (own & ~uint64_t(15)) - image->base);
    // The main executable without symbols: base and offset; another image: its symbol.
    EXPECT_TRUE(std::regex_match(a->lineStr, std::regex("0x[0-9a-f]{16} \\+ \\d+"))) << a->lineStr;
    const auto other = stacks->createAddrInfo(libc, 0);
    ASSERT_TRUE(other);
    EXPECT_NE(other->lineStr.find("sigaction"), std::string::npos) << other->lineStr;
    // An address in no image is dropped, and the frames after it keep their positions.
    const auto frames = stacks->createAddrInfos({own, 0x10, own});
    // Inputs 0 and 2 survive, so the second result sits in slot 1 but carries index 2.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].index, 2);
    stacks->endCapture();
}

TEST(CaptureTables, RegisterTextOfASyntheticContext) {
    ucontext_t context{};
#if defined(__x86_64__)
    // Each slot holds 0x100 plus its own position, so a printed value tells which slot it came
    // from. RAX is slot 13 and must show 0x10d; two swapped registers would show at once.
    for (int i = 0; i < NGREG; ++i) context.uc_mcontext.gregs[i] = 0x100 + i;
    const std::string text = CrixRegisterDataCollector::registerText(3, context);
    // Names are right-aligned to seven columns, which is why r8 has one more space before it than
    // rax and rflags only one.
    EXPECT_EQ(text,
              "\nThread 3 crashed with X86-64 Thread State:\n"
              "    rax: 0x000000000000010d    rbx: 0x000000000000010b    rcx: 0x000000000000010e    rdx: 0x000000000000010c\n"
              "    rdi: 0x0000000000000108    rsi: 0x0000000000000109    rbp: 0x000000000000010a    rsp: 0x000000000000010f\n"
              "     r8: 0x0000000000000100     r9: 0x0000000000000101    r10: 0x0000000000000102    r11: 0x0000000000000103\n"
              "    r12: 0x0000000000000104    r13: 0x0000000000000105    r14: 0x0000000000000106    r15: 0x0000000000000107\n"
              "    rip: 0x0000000000000110 rflags: 0x0000000000000111\n ");
#else
    GTEST_SKIP() << "the register layout checked here is x86-64's";
#endif
}

// A fixture of its own, because googletest does not let TEST and TEST_F share a suite name.
struct CrashLogTest : crixtest::CrixTest {};

TEST_F(CrashLogTest, TheLogOfASyntheticRecordInItsOrder) {
    auto m = CrixModelBase::getDefualtAnaModel();
    m->hardwareModel = "Phone1,1";
    m->processName = "quendle";
    m->processId = 42;
    m->bundleId = "com.example.quendle";
    m->appVersion = "1.2";
    m->parentProcName = "launcher";
    m->parentProcId = 1;
    m->osVer = "9.3.2";
    // With a zero start time the expected log has no "SDK start time" line.
    m->startTime = 0;
    // Milliseconds become whole seconds by cutting towards zero: -5500 prints as -5, where
    // rounding down would give -6.
    m->serverTimeDelta = -5500;
    // The expected text has exactly 1500 ms, which holds only while the clock stands still between
    // this line and the building of the log.
    m->lastRecordTime = CrixDeviceUtil::nowMillis() - 1500;
    m->userid = "10000";
    m->setOpenudid("UDID");
    m->pIdentity = "";
    m->appId = "KEY";
    auto r = CrixCrashData::expData();
    r->handler = "Sig Handler";
    r->type = "SIGSEGV";
    r->error = "SEGV_MAPERR";
    r->address = "0x0000000000000010";
    CrixCrashAddrInfo frame;
    frame.index = 0;
    frame.addr = 0x1234;
    frame.moduleName = "quendle";
    frame.lineStr = "main + 4";
    CrixThreadInfo main;
    main.threadIndex = 0;
    main.threadName = "main";
    main.threadStacks = {frame};
    // This thread gets no name, so the log must leave out its "Name:" line and go straight to
    // "Thread 1 Crashed: ".
    CrixThreadInfo worker;
    worker.threadIndex = 1;
    worker.isCrashThread = true;
    worker.threadStacks = {frame};
    // The list and the pointer below both take copies, so the threads must be complete before this
    // point.
    r->allThreadInfos = {main, worker};
    r->crashThreadInfo = std::make_shared<CrixThreadInfo>(worker);
    r->registerDatas = "\nREGISTERS\n ";
    ASSERT_TRUE(crixBuildCrashLog());
    // The date changes with each run, so its value is masked up to the end of that line.
    const std::string log = std::regex_replace(r->crashlog, std::regex("Date/Time: [^\\n]*"), "Date/Time: D");
    // The frame formats its own line, so this test checks where the line is placed and not how it
    // looks.
    const std::string line = frame.getFullStackLine();
    // The Path line is not set by this test, so the log is compared in two parts, before it and
    // from "Identifier: " on.
    EXPECT_EQ(log.substr(0, log.find("Path: ")),
              "Handler: Sig Handler\n\nHardware Model: Phone1,1\nProcess: quendle [42]\n");
    EXPECT_EQ(log.substr(log.find("Identifier: ")),
              "Identifier: com.example.quendle\nVersion: 1.2\nCode Type: " + std::string(crixCodeType()) +
                  "\nParent Process: launcher [1]\n\nDate/Time: D\nOS Version: 9.3.2\nReport Version: 104\n\n"
                  "SDK server time delta: -5 s\nlast record time delta : 1500 ms\nXov SDK Version: 2.1.7\n"
                  "Xov Registed Uin : 10000\nXov DeviceId: UDID\nXov APP KEY: KEY\n\n"
                  "Exception Type: SIGSEGV\nException Codes: SEGV_MAPERR at 0x0000000000000010\n"
                  "Crashed Thread: 1\n\n"
                  "Thread 0 Name: main\nThread 0: \n" + line + "\n\n"
                  "Thread 1 Crashed: \n" + line + "\n\n"
                  "\nREGISTERS\n \nBinary Images:\n");
}

TEST(CaptureTables, FullTimeWithMillisecondsAndZone) {
    // 5 h 30 min is 19800 s. 86400.25 is midnight UTC on 2 January plus 250 ms, so the local time
    // reads 05:30:00.250.
    platform::TimeZone::setDefault(platform::TimeZone::forSecondsFromGMT(5 * 3600 + 30 * 60));
    EXPECT_EQ(CrixDeviceUtil::getFullTimeMsStrBy(86400.25), "1970-01-02 05:30:00.250 +0530");
    // A negative zone that is not a whole hour: the date falls back to 1 January, and the sign
    // appears once, before 0330.
    platform::TimeZone::setDefault(platform::TimeZone::forSecondsFromGMT(-(3 * 3600 + 30 * 60)));
    EXPECT_EQ(CrixDeviceUtil::getFullTimeMsStrBy(86400.999), "1970-01-01 20:30:00.999 -0330");
    // The default zone is process-wide; left set, it would change the time texts of later tests.
    platform::TimeZone::resetDefault();
}

}  // namespace

namespace {

struct KeychainTest : crixtest::CrixTest {};

TEST_F(KeychainTest, HelperCodesAndStores) {
    using crixsdk::CrixKeychainUtils;
    std::optional<platform::Error> error;
    EXPECT_FALSE(CrixKeychainUtils::getPasswordForUsername(std::string("a"), std::nullopt, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "CRIXKeychainUtilsErrorDomain");
    EXPECT_EQ(error->code(), -2000);
    // Here the password is missing, not the service; both give the same code.
    EXPECT_FALSE(CrixKeychainUtils::storeUsername(std::string("a"), std::nullopt, std::string("s"), true, &error));
    EXPECT_EQ(error->code(), -2000);

    // The error still holds -2000 from the call above, so the helper has to clear it.
    EXPECT_FALSE(CrixKeychainUtils::getPasswordForUsername(std::string("a"), std::string("s"), &error));
    EXPECT_FALSE(error);  // no item: nothing, and no error
    EXPECT_TRUE(CrixKeychainUtils::storeUsername(std::string("a"), std::string("one"), std::string("s"), true, &error));
    // Without permission to update, storing over an existing item still returns true but keeps the
    // old value, so the next read gives "one".
    EXPECT_TRUE(CrixKeychainUtils::storeUsername(std::string("a"), std::string("two"), std::string("s"), false, &error));
    EXPECT_EQ(CrixKeychainUtils::getPasswordForUsername(std::string("a"), std::string("s"), &error), "one");
    EXPECT_TRUE(CrixKeychainUtils::storeUsername(std::string("a"), std::string("two"), std::string("s"), true, &error));
    EXPECT_EQ(CrixKeychainUtils::getPasswordForUsername(std::string("a"), std::string("s"), &error), "two");

    // An item without data reads as -1999, and storing over it replaces it.
    platform::Keychain::shared()->addGenericPassword("s", "empty", {});
    EXPECT_FALSE(CrixKeychainUtils::getPasswordForUsername(std::string("empty"), std::string("s"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1999);
    EXPECT_TRUE(CrixKeychainUtils::storeUsername(std::string("empty"), std::string("x"), std::string("s"), true, &error));
    EXPECT_EQ(CrixKeychainUtils::getPasswordForUsername(std::string("empty"), std::string("s"), &error), "x");

    EXPECT_TRUE(CrixKeychainUtils::deleteItemForUsername(std::string("a"), std::string("s"), &error));
    // Nothing is left to delete, and the keychain's own code comes through instead of one of the
    // helper's.
    EXPECT_FALSE(CrixKeychainUtils::deleteItemForUsername(std::string("a"), std::string("s"), &error));
    EXPECT_EQ(error->code(), platform::Keychain::kItemNotFound);
}

}  // namespace

namespace {

TEST(FileDates, CreationDateOfANewFileIsNowAndOfNothingNone) {
    platform::TemporaryAppContainer container;
    const std::string path = platform::stringByAppendingPathComponent(container.root(), "stall_file");
    ASSERT_TRUE(platform::writeFileAtomically(path, std::string_view("x")));
    const auto made = platform::creationDateOfItemAtPath(path);
    ASSERT_TRUE(made);
    // The system clock is read here in whole seconds, after the write, so the comparison allows
    // five seconds of difference.
    EXPECT_NEAR(made->secondsSince1970, static_cast<double>(::time(nullptr)), 5.0);
    EXPECT_FALSE(platform::creationDateOfItemAtPath(path + ".missing"));
}

}  // namespace
