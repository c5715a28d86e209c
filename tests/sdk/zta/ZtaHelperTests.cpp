// The module's byte routines, identifiers and the event JSON.
#include <random>

#include "ZtaFixture.h"
#include "platform/device/DeviceEnvironment.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/chirra/ZTA/ZQOZTAHelper.h"

namespace ztatest {
namespace {

using namespace chirra::zta;
using platform::Data;
using platform::Value;

Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

// The high half of each byte comes first, in capitals: 0xBF gives digits[11] and digits[15], "BF".
// The expected ciphers must be written the same way.
std::string hex(const Data& d) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : d) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

class HelperTest : public ZtaTest {};

// RC4 combines the data with a key stream by exclusive or, so the same call both encrypts and
// decrypts, in place and without changing the length.
TEST_F(HelperTest, Rc4MatchesThePublishedVectorsAndUndoesItself) {
    const struct {
        const char *key, *plain, *cipher;
    } cases[] = {{"Key", "Plaintext", "BBF316E8D940AF0AD3"},
                 {"Wiki", "pedia", "1021BF0420"},
                 {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"}};
    for (const auto& c : cases) {
        Data d = bytes(c.plain);
        ZQOZTAHelper::ChiperRC4(d, c.key);
        EXPECT_EQ(hex(d), c.cipher) << c.key;
        // The server's own cipher agrees.
        EXPECT_EQ(ztaserver::rc4(bytes(c.plain), c.key), d);
    }
    Data text = bytes("a report body under the module's key");
    const Data original = text;
    // With no key given, the module's own key is used. The check that the text changed matters:
    // without it, a cipher that did nothing would pass the round trip below.
    ZQOZTAHelper::ChiperRC4(text);
    EXPECT_NE(text, original);
    ZQOZTAHelper::ChiperRC4(text);
    EXPECT_EQ(text, original);
    Data empty;
    ZQOZTAHelper::ChiperRC4(empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(HelperTest, GzipOfNothingFailsAndLargeOutputGrowsItsBuffer) {
    Data out = bytes("untouched");
    // Empty input is an error, not an empty gzip stream, and the output must keep what it held
    // before the call.
    EXPECT_EQ(ZQOZTAHelper::GZip({}, &out), -1);
    EXPECT_EQ(out, bytes("untouched"));
    // Incompressible input: the stream is longer than the first 8192-byte buffer.
    std::mt19937 random(7);
    // The fixed seed makes the same 20000 bytes on each run. Random bytes hardly shrink, so the
    // stream fills the first buffer and has to go on past it.
    Data noise(20000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    ASSERT_EQ(ZQOZTAHelper::GZip(noise, &out), 0);
    EXPECT_GT(out.size(), 8192u);
    EXPECT_EQ(ztaserver::inflateGzip(out), noise);
    Data back;
    ASSERT_EQ(ZQOZTAHelper::GUnzip(out, &back, noise.size()), 0);
    EXPECT_EQ(back, noise);
    // The caller's bound holds: one byte short of the text refuses it.
    EXPECT_EQ(ZQOZTAHelper::GUnzip(out, &back, noise.size() - 1), -1);
    // Half a stream never reaches its end marker, so this must fail even though the bound is large
    // enough.
    out.resize(out.size() / 2);
    EXPECT_EQ(ZQOZTAHelper::GUnzip(out, &back, noise.size()), -1);
}

// The text from the last dot on is cut: "com.quendle.companion" gives "com.quendle". An identifier
// with no dot is returned whole.
TEST_F(HelperTest, CompanyDomainDropsTheLastComponent) {
    const struct {
        const char *id, *domain;
    } cases[] = {{"com.quendle.companion", "com.quendle"}, {"quendle", "quendle"}, {"com.quendle", "com"}};
    for (const auto& c : cases) {
        Value info = Value::Dictionary{{"CFBundleIdentifier", c.id}};
        platform::PropertyList::writePropertyList(info, bundlePath() + "/Info.plist", platform::PropertyListFormat::XML);
        // The bundle is loaded again after the plist is written, so that each case sees its own
        // identifier.
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundlePath()));
        EXPECT_EQ(ZQOZTAPasteboard::getCompanyDomain(), c.domain);
    }
}

TEST_F(HelperTest, SavingTheDeviceIdentifierKeepsAnotherApplicationsPushToken) {
    // The item lies under the company domain of the fixture's bundle identifier, which
    // applications of one company share. It is saved before the helper is first asked for, so the
    // helper meets an item that already exists and must add its key without dropping the other.
    ZQOZTAKeyChain::save("com.quendle", Value(Value::Dictionary{{"pqtoken", "push-token-of-a-sibling"}}));
    auto helper = ZQOZTAHelper::getInstance();
    const std::string id = *helper->getEnv().deviceid;
    EXPECT_EQ(id.size(), 36u);
    auto item = ZQOZTAKeyChain::load("com.quendle");
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["ztaopenudid"].stringOr(), id);
    EXPECT_EQ((*item)["pqtoken"].stringOr(), "push-token-of-a-sibling");
    EXPECT_EQ(helper->getPQDeviceToken(), "push-token-of-a-sibling");
    // The identifier is the phone's shared one: a second application (a fresh keychain) gets it too.
    ZQOZTAKeyChain::remove("com.quendle");
    // Dropping the helper as well as the keychain item leaves the phone's shared identifier as the
    // source for the next one.
    ZQOZTAHelper::resetForTesting();
    EXPECT_EQ(ZQOZTAHelper::getInstance()->getEnv().deviceid, id);
}

TEST_F(HelperTest, EventIndexContinuesAfterTheSavedOneAndWraps) {
    ZQOZTAKeyChain::save(kEventIndexKey, Value(uint64_t{500}));
    // A saved index is resumed one hundred further on, and each new event then takes the next
    // number: 500 + 100 + 1 = 601, then 602.
    EXPECT_EQ(custom("a")->eventIndex, 601u);
    EXPECT_EQ(custom("b")->eventIndex, 602u);
    // At this value the next event starts again at 1 instead of counting on.
    ZQOZTAHelper::setCurrentIndex((uint64_t{1} << 63) - 10000);
    EXPECT_EQ(custom("c")->eventIndex, 1u);
    ZQOZTAHelper::setCurrentIndex(0);  // ignored
    EXPECT_EQ(ZQOZTAHelper::currentIndex(), 1u);

    // A keychain value that is not an archive: the index goes on from memory.
    ZQOZTAHelper::resetForTesting();
    platform::Keychain::shared()->deleteGenericPassword(kEventIndexKey, kEventIndexKey);
    platform::Keychain::shared()->addGenericPassword(kEventIndexKey, kEventIndexKey, bytes("not an archive"));
    // Had the bytes been read as a saved index, the hundred would have been added; the event gets
    // 1 instead.
    EXPECT_EQ(custom("d")->eventIndex, 1u);
}

TEST_F(HelperTest, DeviceFactsReadTheInterfaceAndTheLanguage) {
    namespace device = platform::DeviceEnvironment;
    EXPECT_EQ(device::hardwareAddressOf("lo"), "00:00:00:00:00:00");
    // A failed lookup is reported as this text in place of an address, and the text goes into the
    // event's "mc" field as it is.
    EXPECT_EQ(device::hardwareAddressOf("qdl-none0"), "if_nametoindex failure");

    // The first preferred language: the user default, else the locale variables in their order.
    const char* names[] = {"LANGUAGE", "LC_ALL", "LANG"};
    // An unset variable is kept apart from an empty one, so that the end of the test can restore
    // either.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Empty variables are passed over. Of a list the first entry counts, so "pt_BR:en" gives
    // "pt-BR"; the encoding after the dot and the modifier after "@" are cut, and the underscore
    // becomes a hyphen. "C" and "POSIX" mean "en" and still hide the variables after them: LC_ALL
    // "C" wins over LANG "de_DE".
    const struct {
        const char *language, *all, *lang, *expected;
    } cases[] = {
        {"", "", "de_DE.UTF-8", "de-DE"}, {"pt_BR:en", "", "de_DE", "pt-BR"}, {"", "C", "de_DE", "en"},
        {"", "POSIX.UTF-8", "", "en"},    {"", "", "", "en"},                  {"", "", "sr_RS@latin", "sr-RS"},
    };
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // The user default comes before the environment, so a value there would hide each of the
    // cases.
    defaults->removeObjectForKey("AppleLanguages");
    for (const auto& c : cases) {
        ::setenv("LANGUAGE", c.language, 1);
        ::setenv("LC_ALL", c.all, 1);
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(device::preferredLanguage(), c.expected) << c.language << " " << c.all << " " << c.lang;
    }
    // LANG still holds "sr_RS@latin" from the last case, so "fr-CA" shows that the default wins.
    defaults->setObject(Value(Value::Array{Value("fr-CA"), Value("en")}), "AppleLanguages");
    EXPECT_EQ(device::preferredLanguage(), "fr-CA");
    // The environment belongs to the whole process, so later tests would otherwise run with the
    // last case's languages.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

Value json(const ZQOZTAEvent& e) { return Value::fromJSON(e.toJsonString()).value_or(Value()); }

TEST_F(HelperTest, TheSharedDeviceIdentifierIsMadeOnceAndADamagedFileIsReplaced) {
    namespace device = platform::DeviceEnvironment;
    // The file lies beside the pasteboard's storage directory, not in it, hence the parent
    // directory is taken first.
    const std::string path = platform::stringByAppendingPathComponent(
        platform::stringByDeletingLastPathComponent(platform::Pasteboard::storageDirectory()), "OpenDeviceIdentifier");
    const auto first = device::sharedOpenDeviceIdentifier();
    ASSERT_TRUE(first);
    EXPECT_EQ(device::sharedOpenDeviceIdentifier(), first);
    ASSERT_TRUE(platform::writeFileAtomically(path, std::string_view("not an identifier"), nullptr, 0644));
    const auto replaced = device::sharedOpenDeviceIdentifier();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(replaced->size(), 36u);
    // A second call returning the same value shows that the replacement was kept, not made anew
    // for each call.
    EXPECT_EQ(device::sharedOpenDeviceIdentifier(), replaced);
    const auto onDisk = platform::readFile(path, nullptr, 64);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(std::string(onDisk->begin(), onDisk->end()), *replaced);
}

TEST_F(HelperTest, EventJsonPerType) {
    ZQOZTAConfig::getInstance()->setAppkey(std::string("QDLZQwxq"));
    ZQOZTASessionEnv session;
    session.sid = 77;
    const Value s = json(session);
    EXPECT_EQ(s["et"], Value(2));
    EXPECT_EQ(s["si"], Value(77));
    // A session event carries these fields inside "ev" and not at the top level; the page view
    // below has "sv" at the top.
    for (const char* key : {"sv", "ch", "av"}) EXPECT_TRUE(s[key].isNull()) << key;
    EXPECT_EQ(s["ev"]["sv"], Value("1.4.6"));
    EXPECT_EQ(s["ev"]["ch"], Value("appstore"));
    EXPECT_EQ(s["ev"]["av"], Value("2.1.0"));
    EXPECT_EQ(s["ev"]["tz"], Value("GMT+0000"));
    EXPECT_EQ(s["ev"]["cn"], Value("WIFI"));
    EXPECT_TRUE(s["ev"]["op"].isNull());  // no carrier
    // "wf" holds JSON as a string, not a nested object, so it has to be parsed a second time.
    EXPECT_EQ(Value::fromJSON(s["ev"]["wf"].stringOr())->operator[]("ss"), Value("HomeNetwork"));
    EXPECT_EQ(s["cfg"], Value(Value::Dictionary{{"1", Value(Value::Dictionary{})}, {"2", Value(Value::Dictionary{})}}));
    EXPECT_EQ(s["mid"], Value("none"));
    EXPECT_EQ(s["ky"], Value("QDLZQwxq"));
    EXPECT_EQ(s["mc"], Value("if_nametoindex failure"));  // "en0" does not exist here

    ZQOZTAPageView page;
    // A page that names itself as its referrer is sent with "-" as the referrer.
    page.page = page.refer = std::string("Home");
    // An event's own key takes precedence over the one set in the configuration above.
    page.appkey = std::string("own");
    const Value p = json(page);
    EXPECT_EQ(p["rf"], Value("-"));
    EXPECT_EQ(p["ky"], Value("own"));
    EXPECT_EQ(p["sv"], Value("1.4.6"));

    ZQOZTAErrorEvent error;
    std::string text;
    for (int i = 0; i < 150; ++i) text += "line " + std::to_string(i) + "\n";
    error.error = text;
    const std::string er = json(error)["er"].stringOr();
    EXPECT_EQ(std::count(er.begin(), er.end(), '\n'), 99);
    EXPECT_EQ(er.substr(er.rfind('\n') + 1), "line 99");

    ZQOZTAMonitorStatEvent monitor;
    monitor.stat = std::make_shared<ZQOZTAAppMonitorStat>();
    monitor.stat->interface = std::string("get");
    EXPECT_EQ(json(monitor)["sp"], Value(1));

    // An argument with no JSON form gives no text.
    auto bad = custom("bad");
    // Raw bytes cannot be written as JSON, and one such argument makes the whole event's text
    // empty instead of being left out.
    bad->args = Value::Array{Value(Data{1, 2})};
    EXPECT_EQ(bad->toJsonString(), "");
}

}  // namespace
}  // namespace ztatest
