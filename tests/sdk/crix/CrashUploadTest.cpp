// The crash path: handler, record files, upload batches, request failures.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "CrixFixture.h"
#include "platform/device/WiFi.h"
#include "platform/net/Reachability.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixHandlers.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixNetRequest.h"
#include "sdk/crix/CrixSettings.h"
#include "tests/support/ClockSteps.h"
#include "tests/support/FileFaults.h"
#include "tests/support/HangBound.h"
#include "tests/support/PeakMemory.h"

namespace crixtest {
namespace {

using namespace crixsdk;

std::atomic<int> gCallbacks{0};
std::string gCallbackType;
int readCrash() {
    gCallbackType = CrashReporter::sharedInstance()->getCrashType();
    ++gCallbacks;
    return 0;
}

class CrashUploadTest : public CrixTest {
protected:
    // A record as a capture leaves it.
    static void fillCrash(int64_t time, const std::string& type = "SIGSEGV") {
        auto r = CrixCrashData::expData();
        r->time = time;
        r->type = type;
        r->address = "0x0000000000000010";
        r->crashlog = "Incident Identifier: test";
        auto thread = std::make_shared<CrixThreadInfo>();
        thread->threadIndex = 3;
        CrixCrashAddrInfo frame;
        frame.moduleName = "quendle";
        frame.offset = 4096;
        frame.lineStr = "main + 12";
        thread->threadStacks.push_back(frame);
        r->crashThreadInfo = thread;
        r->crashStackShortNames = {"quendle", "libc.so.6"};
        r->hasCrashStackShortNames = true;
    }

    static std::shared_ptr<CrixExpObj> stored(const std::string& hash, int64_t time,
                                              size_t stackBytes = 100) {
        auto e = std::make_shared<CrixExpObj>();
        e->crashType = "100";
        e->hash = hash;
        e->time = time;
        e->cashTime = time;
        e->expUid = hash;
        e->callStack.assign(stackBytes, 's');
        CrixFilePersistHandler::sharedInstance()->saveOneCrash(e);
        return e;
    }

    // The crashing thread waits for its upload in at most five steps of a second on the virtual
    // clock; the clock moves on in short real-time steps until it is done, bounded by time, not by
    // a count of steps: a step taken before the thread sleeps is lost to it.
    void crashOnAnotherThread() {
        std::atomic<bool> done{false};
        std::thread crashing([&] {
            CrixCrashHandler::sharedInstance()->crashHapped();
            done = true;
        });
        const auto deadline = testsupport::hangDeadline();
        while (!done && std::chrono::steady_clock::now() < deadline) {
            env.runUntil([&] { return done.load(); }, 0.1);
            if (!done) env.advance(1.0);
        }
        crashing.join();
    }

    bool uploadDone() {
        return env.runUntil([] { return !CrixCrashUploadHandler::sharedInstance()->isUploading(); }, 10.0);
    }

    // Two starts that crash with one crash; the stored record of the first cannot be read (an I/O
    // error) when the second comes, whose upload finds the server away or reaches it. A third start
    // with the server present follows. Returns the occurrence times the server got, in order.
    std::vector<int64_t> repeatWhileTheStoredRecordCannotBeRead(int64_t first, int64_t second,
                                                                bool repeatSent) {
        const uint16_t port = server.port();
        server.stop();
        for (int64_t time : {first, second}) {
            newProcess();
            clearLog();
            EXPECT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
            settle();
            std::optional<testsupport::InjectedReadError> eio;
            if (time == second) {
                // The start's own upload of the stored record has found nobody before the fault.
                EXPECT_TRUE(env.runUntil([&] { return logged("CrashUploadHandler failed with eror"); }));
                EXPECT_TRUE(uploadDone());
                eio.emplace();
                if (repeatSent) {
                    EXPECT_TRUE(server.start(port));
                }
            }
            fillCrash(time);
            crashOnAnotherThread();
            EXPECT_TRUE(uploadDone());
        }
        newProcess();
        if (!repeatSent) {
            EXPECT_TRUE(server.start(port));
        }
        const size_t uploads = repeatSent ? 2 : 1;
        EXPECT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        EXPECT_TRUE(env.runUntil([&] {
            size_t n = 0;
            for (const auto& r : server.requests()) n += r.crashes ? 1 : 0;
            return n >= uploads;
        }));
        settle();
        std::vector<int64_t> times;
        for (const auto& r : server.requests())
            if (r.crashes)
                for (const auto& e : r.crashes->list) {
                    times.push_back(e.cashTime);
                    for (const auto& a : e.attachmentList)
                        if (a.fileName == "crash_times.log")
                            times.push_back(std::stoll(std::string(a.data.begin(), a.data.end())));
                }
        return times;
    }
};

TEST_F(CrashUploadTest, ASavedCrashReachesTheCallbackAndTheServerWithinTheWait) {
    ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
    ASSERT_TRUE(waitForRequests(1));
    gCallbacks = 0;
    crixExceptionCallback = readCrash;
    auto reporter = CrashReporter::sharedInstance();
    reporter->addSessionEvent("opened remote");
    reporter->setScene(7);
    reporter->setUserData("box", "living room");
    fillCrash(CrixDeviceUtil::nowMillis());

    crashOnAnotherThread();
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(gCallbacks.load(), 1);
    EXPECT_EQ(gCallbackType, "SIGSEGV");
    const auto upload = server.requests()[1];
    ASSERT_EQ(upload.header.cmd, 530);
    ASSERT_TRUE(upload.crashes);
    ASSERT_EQ(upload.crashes->list.size(), 1u);
    const auto& e = upload.crashes->list[0];
    EXPECT_EQ(e.crashType, "100");
    EXPECT_EQ(e.causedBy, "nil");
    EXPECT_EQ(e.threadName, "3");
    EXPECT_NE(e.callStack.find("quendle"), std::string::npos);
    EXPECT_EQ(e.sessionInfo.events, std::vector<std::string>{"opened remote"});
    EXPECT_EQ(e.valueMap.at("C01"), "7");
    EXPECT_EQ(e.userMap.at("box"), "living room");
    ASSERT_EQ(e.attachmentList.size(), 1u);
    EXPECT_EQ(e.attachmentList[0].fileName, "crash.log");
    EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());  // taken by the server
}

TEST_F(CrashUploadTest, RepeatsMergeIntoOneRecordAndFiltersDecideWhatIsKept) {
    auto handler = CrixCrashHandler::sharedInstance();
    handler->setExpMergeUpload(true);
    for (int64_t t : {1445324645000, 1445324646000, 1445324647000}) {
        fillCrash(t);
        ASSERT_TRUE(handler->crashHapped());
    }
    auto files = CrixFilePersistHandler::sharedInstance();
    ASSERT_EQ(files->crashMetas().size(), 1u);
    auto merged = files->getCrashWithMd5(files->crashMetas().begin()->first);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->dcount, 2);
    EXPECT_EQ(merged->crashType, "200");
    ASSERT_EQ(merged->attachmentList.size(), 2u);
    EXPECT_EQ(merged->attachmentList[1]->fileName, "crash_times.log");
    const auto& times = merged->attachmentList[1]->data;
    EXPECT_EQ(std::string(times.begin(), times.end()), "1445324646000;1445324647000");

    // Include matches a part of a module name; exclude wins when both match.
    handler->setIncludeShortNames({"quen"});
    handler->setExcludeShortNames({"libc"});
    fillCrash(1445324648000, "SIGBUS");
    EXPECT_FALSE(handler->crashHapped());
    EXPECT_TRUE(logged("crash stack contains exclude shortname libc, will not log crash"));
    handler->setExcludeShortNames({});
    handler->setIncludeShortNames({"nowhere"});
    EXPECT_FALSE(handler->crashHapped());
}

// Outside merge mode a repeat of an unsent crash is counted in the stored record, as merge mode
// counts: the server learns of every occurrence, from one record.
TEST_F(CrashUploadTest, FiveIdenticalCrashesWhileTheServerIsAwayReachItAsOneRecordOfFive) {
    const uint16_t port = server.port();
    server.stop();
    const int64_t first = 1445324645000;
    for (int i = 0; i < 5; ++i) {
        newProcess();
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        settle();
        fillCrash(first + i * 60000);
        crashOnAnotherThread();  // its upload finds nobody
        ASSERT_TRUE(env.runUntil([] { return !CrixCrashUploadHandler::sharedInstance()->isUploading(); }));
    }
    ASSERT_EQ(CrixFilePersistHandler::sharedInstance()->crashMetas().size(), 1u);

    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(CrixCrashUploadHandler::sharedInstance()->doUpload());
    ASSERT_TRUE(env.runUntil([&] { return !CrixCrashUploadHandler::sharedInstance()->isUploading(); }));
    settle();
    std::vector<crixserver::Request> uploads;
    for (const auto& r : server.requests())
        if (r.crashes) uploads.push_back(r);
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].crashes->list.size(), 1u);
    const auto& e = uploads[0].crashes->list[0];
    EXPECT_EQ(e.cashTime, first);
    EXPECT_EQ(e.dcount, 4);  // four more occurrences of the one recorded
    EXPECT_EQ(e.crashType, "200");
    std::string times;
    for (const auto& a : e.attachmentList)
        if (a.fileName == "crash_times.log") times.assign(a.data.begin(), a.data.end());
    EXPECT_EQ(times, "1445324705000;1445324765000;1445324825000;1445324885000");
    EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());
}

// Outside merge mode, a repeat that comes while its stored record is being sent is counted in the
// stored record; the reply to the first upload deletes only what it reported, so the server learns
// of both occurrences.
TEST_F(CrashUploadTest, ARepeatDuringTheStoredRecordsSlowUploadIsReportedToo) {
    ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
    ASSERT_TRUE(waitForRequests(1));
    server.clearRequests();
    auto held = *crixserver::parseScriptLine("result=0 fail=hold nostrategy", server.defaultStrategy());
    server.pushReply(held);
    const int64_t first = 1445324645000, second = first + 30000;
    fillCrash(first);
    crashOnAnotherThread();  // its upload is out: the server holds the reply
    ASSERT_TRUE(server.waitForRequests(1, platform::testing::TestEnvironment::kHangSeconds));
    ASSERT_TRUE(CrixCrashUploadHandler::sharedInstance()->isUploading());
    fillCrash(second);
    crashOnAnotherThread();  // counted in the stored record while the first upload is still out
    ASSERT_TRUE(CrixCrashUploadHandler::sharedInstance()->isUploading());
    clearLog();
    server.releaseSlow();
    ASSERT_TRUE(env.runUntil([] { return !CrixCrashUploadHandler::sharedInstance()->isUploading(); }));
    settle();
    EXPECT_TRUE(logged("SUCC finish crash uploading. with 1 records and 1 crashes"));
    ASSERT_TRUE(CrixFilePersistHandler::sharedInstance()->hasCrash()) << "the repeat stays for the next upload";

    ASSERT_TRUE(CrixCrashUploadHandler::sharedInstance()->doUpload());
    ASSERT_TRUE(env.runUntil([] { return !CrixCrashUploadHandler::sharedInstance()->isUploading(); }));
    settle();
    std::vector<int64_t> times;
    int occurrences = 0;
    for (const auto& r : server.requests())
        if (r.crashes)
            for (const auto& e : r.crashes->list) {
                times.push_back(e.cashTime);
                occurrences += 1 + e.dcount;
            }
    EXPECT_EQ(occurrences, 2);
    EXPECT_EQ(times, (std::vector<int64_t>{first, second}));
    EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());
}

// A repeat that crashes while its stored record cannot be read is written beside it, never over
// it: the next start counts it in the stored record, and the server learns of both occurrences.
// Within one second of the stored record the repeat's file name still differs.
TEST_F(CrashUploadTest, ARepeatWhileTheStoredRecordCannotBeReadIsCountedAtTheNextStart) {
    const int64_t first = 1445324645000;
    for (int64_t second : {first + 60000, first + 400}) {
        SCOPED_TRACE(second - first);
        EXPECT_EQ(repeatWhileTheStoredRecordCannotBeRead(first, second, false),
                  (std::vector<int64_t>{first, second}));
        EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());
        server.clearRequests();
        newProcess();
        std::filesystem::remove_all(folder());
    }
}

// Sent at once, the repeat beside the unreadable record goes; the stored record is sent at the next
// start, and each occurrence reaches the server once.
TEST_F(CrashUploadTest, ARepeatSentWhileTheStoredRecordCannotBeReadLeavesTheStoredRecordToBeSent) {
    const int64_t first = 1445324645000, second = first + 60000;
    EXPECT_EQ(repeatWhileTheStoredRecordCannotBeRead(first, second, true),
              (std::vector<int64_t>{second, first}));
    EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());
}

// An unsent crash survives the loss of what points to it: its index removed (a write cut by a full
// disk or the crash's time bound), index entries that do not decode, or the key store removed
// (which is no version change). It is sent at the next launch.
TEST_F(CrashUploadTest, AnUnsentCrashSurvivesALostIndexOrKeyStoreAndGoesAtTheNextLaunch) {
    const struct {
        const char* name;
        std::function<void(const std::string& folder)> lose;
    } cases[] = {
        {"index removed", [](const std::string& f) { platform::removeItemAtPath(f + "/.crash_meta.data"); }},
        {"index entries garbled",
         [](const std::string& f) {
             platform::Value::Dictionary index;
             index["0123456789ABCDEF0123456789ABCDEF"] = platform::Value(platform::Data{'n', 'o', 'p', 'e'});
             index["FEDCBA9876543210FEDCBA9876543210"] = platform::Value("not data at all");
             ASSERT_TRUE(platform::PropertyList::writePropertyList(platform::Value(index), f + "/.crash_meta.data",
                                                                   platform::PropertyListFormat::Binary));
         }},
        {"key store removed", [](const std::string& f) { platform::removeItemAtPath(f + "/.crixios.plist"); }},
    };
    crixLogLevel = 0;  // as the application runs the SDK
    const uint16_t port = server.port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        newProcess();
        server.stop();
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        settle();
        fillCrash(CrixDeviceUtil::nowMillis());
        crashOnAnotherThread();  // its upload finds nobody
        ASSERT_TRUE(env.runUntil([] { return !CrixCrashUploadHandler::sharedInstance()->isUploading(); }));
        ASSERT_TRUE(CrixFilePersistHandler::sharedInstance()->hasCrash());
        const auto unsent = CrixFilePersistHandler::sharedInstance()->getAllCrashed(1);
        ASSERT_EQ(unsent.size(), 1u);
        const std::string expUid = unsent[0]->expUid;
        newProcess();
        c.lose(folder());

        ASSERT_TRUE(server.start(port));
        server.clearRequests();
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        EXPECT_TRUE(env.runUntil(
            [&] {
                for (const auto& r : server.requests())
                    if (r.crashes)
                        for (const auto& e : r.crashes->list)
                            if (e.expUid == expUid) return true;
                return false;
            }));
        settle();
        EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());
        CrashReporter::sharedInstance()->uninstall();
    }
}

// A key store or crash index found damaged is set aside with one line (written while the log is
// off) and made anew; the unsent crashes stay and go up.
TEST_F(CrashUploadTest, ADamagedKeyStoreOrIndexKeepsTheUnsentCrashes) {
    crixLogLevel = 0;  // as the application runs the SDK
    ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
    ASSERT_TRUE(waitForRequests(1));
    const struct {
        const char* file;
        const char* what;
    } cases[] = {{".crixios.plist", "crash key store"}, {".crash_meta.data", "crash index"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string hash = std::string("KEPT") + c.file;
        stored(hash, CrixDeviceUtil::nowMillis());
        newProcess();
        clearLog();
        const std::string path = folder() + "/" + c.file;
        ASSERT_TRUE(platform::writeFileAtomically(path, std::string_view("bplist00\xd1\x01 cut short")));
        const size_t before = server.requestCount();
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        ASSERT_TRUE(env.runUntil(
            [&] {
                for (const auto& r : server.requests())
                    if (r.crashes && !r.crashes->list.empty() && r.crashes->list[0].expUid == hash) return true;
                return false;
            }));
        settle();
        EXPECT_GT(server.requestCount(), before);
        size_t lines = 0;
        for (const auto& line : log())
            lines += line.rfind(std::string("CRIX <ERROR>: ") + c.what + ": " + path + " ", 0) == 0 &&
                     line.find("; moved aside to " + path + ".damaged") != std::string::npos;
        EXPECT_EQ(lines, 1u);
        EXPECT_TRUE(platform::fileExistsAtPath(path + ".damaged"));
    }
}

TEST_F(CrashUploadTest, AttachedLogsAreCutByNetwork) {
    auto handler = CrixCrashHandler::sharedInstance();
    handler->setAttachLog(std::string(300000, 'l'));
    fillCrash(1445324645000);
    auto onWiFi = handler->saveCrashData();
    ASSERT_TRUE(onWiFi);
    EXPECT_EQ(onWiFi->valueMap->at("attachDatas").size(), 204800u);

    platform::WiFi::setProvider(std::make_shared<platform::StaticWiFiProvider>("en0", std::nullopt));
    platform::Reachability::setCellularAvailable(true);
    CrixNetworkUtil::resetProbe();
    fillCrash(1445324646000, "SIGILL");
    auto onCellular = handler->saveCrashData();
    ASSERT_TRUE(onCellular);
    EXPECT_EQ(onCellular->valueMap->at("attachDatas").size(), 10240u);
}

TEST_F(CrashUploadTest, BatchesFollowTheNetworkAndTheRestGoesTwoMinutesLater) {
    for (int i = 0; i < 5; ++i) stored("H" + std::to_string(i), 1445324645000 + i);
    auto uploader = CrixCrashUploadHandler::sharedInstance();
    ASSERT_TRUE(uploader->doUpload());
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(server.requests()[0].crashes);
    EXPECT_EQ(server.requests()[0].crashes->list.size(), 3u);
    settle();

    // On a cellular path one record per request; the follow-up comes two minutes later.
    platform::WiFi::setProvider(std::make_shared<platform::StaticWiFiProvider>("en0", std::nullopt));
    platform::Reachability::setCellularAvailable(true);
    CrixNetworkUtil::resetProbe();
    env.advance(119);
    settle();
    EXPECT_EQ(server.requestCount(), 1u);
    env.advance(1);
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(server.requests()[1].crashes);
    EXPECT_EQ(server.requests()[1].crashes->list.size(), 1u);
    for (int i = 0; i < 4 && CrixFilePersistHandler::sharedInstance()->hasCrash(); ++i) {
        env.advance(120);
        settle();
    }
    EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());
}

TEST_F(CrashUploadTest, TheFirstRecordGoesWhateverItsSizeAndOtherVersionsAreDropped) {
    stored("BIG", 1445324645000, 40000);
    stored("SMALL", 1445324645001);
    auto old = std::make_shared<CrixExpObj>();
    old->hash = "OLD";
    old->time = 1445324645002;
    old->valueMap = StringMap{{"A23", "0.9(1)"}};
    CrixFilePersistHandler::sharedInstance()->saveOneCrash(old);

    auto uploader = CrixCrashUploadHandler::sharedInstance();
    ASSERT_TRUE(uploader->doUpload());
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].crashes->list.size(), 1u);  // 40000 bytes: alone
    EXPECT_TRUE(logged("got hsitory crash, will not upload"));
    EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->crashMetas().count("OLD"), 0u);
}

TEST_F(CrashUploadTest, FailedUploadsKeepTheRecords) {
    stored("KEEP", 1445324645000);
    auto uploader = CrixCrashUploadHandler::sharedInstance();
    struct Case {
        const char* name;
        crixserver::Failure failure;
    };
    for (const Case& c :
         {Case{"404", crixserver::Failure::NotFound}, Case{"garbage", crixserver::Failure::Garbage},
          Case{"truncated", crixserver::Failure::Truncated}}) {
        crixserver::Reply failing;
        failing.failure = c.failure;
        server.pushReply(failing);
        const size_t before = server.requestCount();
        ASSERT_TRUE(uploader->doUpload()) << c.name;
        ASSERT_TRUE(waitForRequests(before + 1)) << c.name;
        EXPECT_FALSE(uploader->isUploading()) << c.name;
        EXPECT_TRUE(CrixFilePersistHandler::sharedInstance()->hasCrash()) << c.name;
    }
    // A slow server: the request fails once the time-out passes on the clock.
    crixserver::Reply slow;
    slow.failure = crixserver::Failure::Slow;
    server.pushReply(slow);
    const size_t before = server.requestCount();
    ASSERT_TRUE(uploader->doUpload());
    ASSERT_TRUE(env.runUntil([&] { return server.requestCount() > before; }));
    env.advance(120);
    ASSERT_TRUE(env.runUntil([&] { return !uploader->isUploading(); }));
    EXPECT_TRUE(logged("The request timed out."));
    server.releaseSlow();
    // Refused: nobody listens any more.
    server.stop();
    ASSERT_TRUE(uploader->doUpload());
    ASSERT_TRUE(env.runUntil([&] { return !uploader->isUploading(); }));
    EXPECT_TRUE(CrixFilePersistHandler::sharedInstance()->hasCrash());
}

// A hostile server: a reply whose body inflates to 32 MiB, one that drips a byte a second, one that
// goes silent after its first bytes, one whose headers never end. With the log off, as in the
// application, each upload ends with its line, while the process grows by a few MB at most and the
// record stays; the next upload takes it.
TEST_F(CrashUploadTest, HostileServersEndTheUploadWithALineAndKeepTheRecords) {
    crixLogLevel = 0;
    stored("KEEP", 1445324645000);
    auto uploader = CrixCrashUploadHandler::sharedInstance();
    const std::string idle = "in the last 30 s (fewer than 1024); it is stopped as idle";
    struct Case {
        const char* name;
        crixserver::Reply reply;
        std::vector<std::string> line;
    };
    crixserver::Reply bomb, drip, silent, headers;
    bomb.failure = crixserver::Failure::GzipBomb;
    drip.stall = simscripted::StallPlan{simscripted::Stall::Drip};
    silent.stall = simscripted::StallPlan{simscripted::Stall::Silent};
    headers.stall = simscripted::StallPlan{simscripted::Stall::EndlessHeaders};
    const Case cases[] = {
        {"gzip bomb", bomb, {"CRIX <ERROR>: the reply's body inflates past 262144 bytes; it is refused"}},
        {"drip", drip, {"UrlConnection: the transfer of " + server.url() + " moved ", idle}},
        {"silent", silent, {"UrlConnection: the transfer of " + server.url() + " moved ", idle}},
        {"endless headers", headers, {"UrlConnection: the headers of " + server.url() + " are longer than 65536 bytes"}},
    };
    for (const Case& c : cases) {
        clearLog();
        server.pushReply(c.reply);
        const size_t before = server.requestCount();
        testsupport::PeakMemory memory;
        ASSERT_TRUE(uploader->doUpload()) << c.name;
        ASSERT_TRUE(env.runUntil([&] { return server.requestCount() > before; })) << c.name;
        // Only a drip or silence needs the clock: the idle window, far short of the whole time-out.
        if (simscripted::needsClock(c.reply.stall)) testsupport::advanceInSteps(env, CrixNetRequest::kStallSeconds);
        ASSERT_TRUE(env.runUntil([&] { return !uploader->isUploading(); })) << c.name;
        for (const auto& piece : c.line) EXPECT_TRUE(logged(piece)) << c.name << ": " << piece;
        EXPECT_LT(memory.growth(), testsupport::PeakMemory::kSlack / 4) << c.name;
        EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->crashMetas().count("KEEP"), 1u) << c.name;
    }
    const size_t before = server.requestCount();
    ASSERT_TRUE(uploader->doUpload());
    ASSERT_TRUE(waitForRequests(before + 1));
    ASSERT_TRUE(server.requests().back().crashes);
    EXPECT_EQ(server.requests().back().crashes->list.size(), 1u);
    EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());
}

TEST_F(CrashUploadTest, RecordFilesKeepCrashesOfOneSecondApartAndStayUnderTheCap) {
    auto settings = CrixSettings::current();
    settings.crashCap = 3;
    CrixSettings::set(settings);
    for (int i = 0; i < 4; ++i) stored("SAME" + std::to_string(i), 1445324645000 + i);  // one second
    auto metas = CrixFilePersistHandler::sharedInstance()->crashMetas();
    ASSERT_EQ(metas.size(), 3u);
    EXPECT_EQ(metas.count("SAME0"), 0u);  // the oldest went
    EXPECT_TRUE(logged("CRIX <WARN>: stored crashes over the cap of 3"));
    std::set<std::string> names;
    for (const auto& [hash, meta] : metas) {
        names.insert(meta->file);
        EXPECT_TRUE(platform::fileExistsAtPath(folder() + "/" + meta->file)) << meta->file;
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(names.count(".crash_2015-10-20-07-04-05-1.data") +
                  names.count(".crash_2015-10-20-07-04-05-2.data") +
                  names.count(".crash_2015-10-20-07-04-05-3.data"),
              3u);

    // A damaged record loses its entry when read and is moved aside; so is a file of the folder
    // that is no record, at the next start. An older copy of an indexed crash goes.
    auto files = CrixFilePersistHandler::sharedInstance();
    const std::string damaged = folder() + "/" + metas["SAME1"]->file;
    platform::writeFileAtomically(damaged, std::string_view("not an archive"));
    platform::writeFileAtomically(folder() + "/.crash_orphan.data", std::string_view("x"));
    auto older = std::make_shared<CrixExpObj>(*files->getCrashWithMd5("SAME2"));
    older->time -= 1000;
    platform::writeFileAtomically(folder() + "/.crash_older.data", older->encodeData());
    EXPECT_EQ(files->getAllCrashed(10).size(), 2u);
    EXPECT_EQ(files->crashMetas().count("SAME1"), 0u);
    EXPECT_TRUE(platform::fileExistsAtPath(damaged + ".damaged"));
    files->deleteAllInvalidCrashes();
    EXPECT_FALSE(platform::fileExistsAtPath(folder() + "/.crash_orphan.data"));
    EXPECT_TRUE(platform::fileExistsAtPath(folder() + "/.crash_orphan.data.damaged"));
    EXPECT_FALSE(platform::fileExistsAtPath(folder() + "/.crash_older.data"));
    EXPECT_EQ(files->crashMetas().size(), 2u);
}

// A record whose stored form is exactly `bytes` long.
std::shared_ptr<CrixExpObj> recordOfStoredSize(const std::string& hash, int64_t time, int64_t bytes) {
    auto e = std::make_shared<CrixExpObj>();
    e->hash = e->expUid = hash;
    e->time = e->cashTime = time;
    for (int i = 0; i < 20; ++i) {
        const int64_t size = static_cast<int64_t>(e->encodeData().size());
        if (size == bytes) return e;
        e->callStack.resize(
            static_cast<size_t>(std::max<int64_t>(0, int64_t(e->callStack.size()) + bytes - size)), 's');
    }
    // Length fields grow in steps: fine-tune with a second text.
    const size_t near = e->callStack.size();
    for (size_t extra = 0; extra < 40; ++extra)
        for (size_t n = near > 40 ? near - 40 : 0; n < near + 40; ++n) {
            e->exceptionType.assign(extra, 'x');
            e->callStack.assign(n, 's');
            if (static_cast<int64_t>(e->encodeData().size()) == bytes) return e;
        }
    return e;
}

TEST_F(CrashUploadTest, ABatchHoldsUpTo30719StoredBytes) {
    for (int64_t second : {719, 720}) {
        newProcess();
        auto files = CrixFilePersistHandler::sharedInstance();
        files->loadAllDatas();
        for (const auto& [hash, meta] : files->crashMetas()) files->deleteCrashMeta(meta);
        auto big = recordOfStoredSize("B" + std::to_string(second), 1445324645000, 30000);
        auto small = recordOfStoredSize("S" + std::to_string(second), 1445324645001, second);
        ASSERT_EQ(big->encodeData().size(), 30000u);
        ASSERT_EQ(small->encodeData().size(), size_t(second));
        files->saveOneCrash(big);
        files->saveOneCrash(small);
        const size_t before = server.requestCount();
        ASSERT_TRUE(CrixCrashUploadHandler::sharedInstance()->doUpload());
        ASSERT_TRUE(waitForRequests(before + 1));
        const auto sent = server.requests().back();
        ASSERT_TRUE(sent.crashes);
        EXPECT_EQ(sent.crashes->list.size(), second == 719 ? 2u : 1u) << second;
    }
}

TEST_F(CrashUploadTest, InMergeModeTodaysRecordsStayMarkedAndOlderOnesGo) {
    auto handler = CrixCrashHandler::sharedInstance();
    handler->setExpMergeUpload(true);
    const int64_t today = CrixDeviceUtil::getTimeOfTodayStart();
    auto fresh = stored("TODAY", today + 1000);
    auto old = stored("YESTERDAY", today - 1000);
    fresh->dcount = 3;
    CrixFilePersistHandler::sharedInstance()->updateOneCrash(fresh);
    ASSERT_TRUE(CrixCrashUploadHandler::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(1));
    auto metas = CrixFilePersistHandler::sharedInstance()->crashMetas();
    ASSERT_EQ(metas.count("TODAY"), 1u);
    EXPECT_TRUE(metas["TODAY"]->uplaoded);
    EXPECT_FALSE(metas["TODAY"]->hasNew);
    EXPECT_EQ(metas.count("YESTERDAY"), 0u);
    EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->getCrashWithMd5("TODAY")->dcount, 0);
}

TEST_F(CrashUploadTest, AStrategyInAFailedUploadReplyIsStillApplied) {
    stored("ONE", 1445324645000);
    crixserver::Reply refused;
    refused.result = 1;
    refused.cmd = 510;
    refused.strategy = server.defaultStrategy();
    refused.strategy->valueMap["isMerge"] = "true";
    server.pushReply(refused);
    ASSERT_TRUE(CrixCrashUploadHandler::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(CrixFilePersistHandler::sharedInstance()->hasCrash());
    ASSERT_TRUE(CrixCrashModule::sharedInstance()->localStrategy());
    EXPECT_TRUE(CrixCrashHandler::sharedInstance()->isExpMergeUpload());
    EXPECT_TRUE(platform::fileExistsAtPath(folder() + "/.new_strategy.data"));
}

TEST_F(CrashUploadTest, TheLastCloseIsReportedInTheRunAfterTheCrashOnly) {
    fillCrash(1445324645000);
    ASSERT_TRUE(CrixCrashHandler::sharedInstance()->crashHapped());
    newProcess();  // the run after the crash
    EXPECT_TRUE(CrashReporter::sharedInstance()->isLastCloseByCrash());
    EXPECT_TRUE(CrashReporter::sharedInstance()->isLastCloseByCrash());
    EXPECT_TRUE(CrashReporter::sharedInstance()->expExist());
    newProcess();  // and the one after that
    EXPECT_FALSE(CrashReporter::sharedInstance()->isLastCloseByCrash());
}

TEST_F(CrashUploadTest, AVersionChangeClearsStoredCrashesAndSummariesButKeepsTheStrategy) {
    auto model = CrixModelBase::getDefualtAnaModel();
    model->appVersion = "1.0(1)";
    model->checkVer();
    stored("ONE", 1445324645000);
    auto files = CrixFilePersistHandler::sharedInstance();
    files->saveOneData(std::make_shared<CrixSummaryInfo>());
    files->persistAllUserInfoDatas();
    files->saveCommonStrategy(std::make_shared<CrixLocalStrategy>());
    newProcess();
    CrashReporter::sharedInstance()->setBundleVer("1.1(2)");
    CrixFilePersistHandler::sharedInstance()->loadAllDatas();
    EXPECT_FALSE(CrixFilePersistHandler::sharedInstance()->hasCrash());
    auto names = platform::contentsOfDirectoryAtPath(folder()).value_or(std::vector<std::string>{});
    for (const auto& name : names) EXPECT_NE(name.rfind(".crash_", 0), 0u) << name;
    EXPECT_FALSE(platform::fileExistsAtPath(folder() + "/.user_info.data"));
    EXPECT_TRUE(platform::fileExistsAtPath(folder() + "/.new_strategy.data"));
}

}  // namespace
}  // namespace crixtest
