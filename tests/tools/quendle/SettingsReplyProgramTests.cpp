// The settings screens against boxes that answer oddly, two programs in real time:
// tools/quendle/log-export-save.txt saves the log to a folder (each copy is the log as it stood),
// tools/quendle/pairing-refused.txt changes the pairing password on a box that refuses it with a
// "ret" that is no number (quendle-box --setting-reply).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/tools/quendle/SettingsTourFixture.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using settingstour::count;
using SettingsReplyProgramTest = settingstour::SettingsTourProgramTest;

// The log export saved to a folder (tools/quendle/log-export-save.txt, with a folder of the test's
// own): each copy is the log as it stood at the save, holding the lines logged before it, the
// export's own line among them.
TEST_F(SettingsReplyProgramTest, LogExportSavedToAFolderHoldsTheLinesLoggedBeforeIt) {
    const fs::path exported = folder / "exported";
    std::string script;
    {
        std::ifstream in(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/log-export-save.txt");
        std::stringstream text;
        text << in.rdbuf();
        script = std::regex_replace(text.str(), std::regex("/tmp/quendle-exported-log"), exported.string());
    }
    ASSERT_NE(script.find(exported.string()), std::string::npos);
    std::ofstream(folder / "log-export-save.txt") << script;
    std::string phone, box;
    ASSERT_EQ(play((folder / "log-export-save.txt").string(), {"--uiver", "0101"}, phone, box), 0)
        << phone << "\n-- the box:\n" << box;
    ASSERT_TRUE(fs::is_directory(exported)) << phone;
    const fs::path logs = folder / "data" / "Library" / "Caches" / "Logs";
    auto readAll = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(exported)) {
        ++copies;
        const std::string copy = readAll(entry.path());
        const std::string log = readAll(logs / entry.path().filename());
        SCOPED_TRACE(entry.path().filename().string());
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(copy.back(), '\n') << "whole lines";
        EXPECT_EQ(log.substr(0, copy.size()), copy) << "the log as it stood at the save";
        EXPECT_NE(copy.find("Sharing 1 log files"), std::string::npos) << copy;
    }
    EXPECT_EQ(copies, 1u);
}

// A pairing-password change against a box that answers it with a "ret" that is no number: the
// refusal shows under the field and the screen stays (tools/quendle/pairing-refused.txt).
TEST_F(SettingsReplyProgramTest, ARefusedPairingChangeIsNoSuccess) {
    std::string phone, box;
    ASSERT_EQ(play(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/pairing-refused.txt",
                   {"--uiver", "0101", "--setting-reply", "34={\"ret\":\"E42\"}"}, phone, box),
              0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_EQ(count(box, "SETTING 34 WifiAction\\?method=modifyPairPassword"), 1) << box;
    EXPECT_EQ(phone.find("修改配对密码成功"), std::string::npos) << phone;
    EXPECT_EQ(box.find("87654321"), std::string::npos) << box;
}

}  // namespace
