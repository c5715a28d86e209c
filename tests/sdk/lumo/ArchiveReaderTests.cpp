// The keyed archives the messenger reads, as an independent reader sees them: Python's plistlib
// (test only) lists each archived object's class name and the type of each of its keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sdk/lumo/LumoApi/LumoApiMessage.h"
#include "sdk/lumo/LumoApi/LumoApiObject.h"
#include "sdk/lumo/LumoApi/LumoPasteboard.h"

namespace {

using ::testing::IsSupersetOf;
using namespace lumo;

// Prints "<class> <key>:<python type>" for every key of every archived object, and the root's
// "$archiver"/"$version" line first.
constexpr const char* kReader = R"PY(
import plistlib, sys

def read(data, depth):
    archive = plistlib.loads(data)
    print(depth + 'archive', type(archive['$version']).__name__, ','.join(sorted(archive['$top'].keys())))
    objects = archive['$objects']
    def kind(value):
        if isinstance(value, plistlib.UID):
            target = objects[value.data]
            if target == '$null':
                return 'null'
            if isinstance(target, dict) and '$class' in target:
                return 'ref ' + objects[target['$class'].data]['$classname']
            return 'ref ' + type(target).__name__
        return type(value).__name__
    for o in objects:
        if isinstance(o, dict) and '$class' in o:
            name = objects[o['$class'].data]['$classname']
            for key in sorted(k for k in o if k != '$class'):
                value = o[key]
                text = kind(value) if not isinstance(value, list) else 'list of ' + ','.join(kind(v) for v in value)
                if key == 'objectType':
                    text += ' ' + objects[value.data]
                print(depth + name, key + ':' + text)
        elif isinstance(o, bytes) and (o.startswith(b'bplist') or o.startswith(b'<?xml')):
            read(o, depth + '  ')  # an archive kept as data inside this one

for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        read(f.read(), '')
)PY";

// Archives root with KeyedArchiver, writes the bytes and the reader script to the temporary
// folder, runs python3 on them and returns its output line by line. The command joins stderr to
// stdout, so a Python traceback comes back as ordinary lines and shows up in the matcher's failure
// text. If there is no archive, or the pipe can't be opened, the result is one explanatory line,
// which no expectation in this file matches.
std::vector<std::string> readWithPython(const std::shared_ptr<const platform::Coding>& root, const std::string& name) {
    auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(root);
    if (!bytes) return {"no archive"};
    const std::string dir = ::testing::TempDir();
    // The process id keeps test processes that run side by side from overwriting each other's
    // files in a shared temporary folder.
    const std::string own = std::to_string(getpid());
    const std::string archive = dir + "/" + name + "-" + own + ".archive", script = dir + "/archive_reader-" + own + ".py";
    // Each ofstream here is a temporary that closes at the end of its statement, so both files are
    // flushed to disk before the command below opens them.
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                   static_cast<std::streamsize>(bytes->size()));
    std::ofstream(script) << kReader;
    // Both paths are this test's own, in the test's temporary folder.
    const std::string command = "python3 '" + script + "' '" + archive + "' 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"python3 did not start"};
    char buffer[4096];
    std::string line;
    // fgets takes at most 4095 characters at a time, so a longer output line would come back as
    // several entries.
    while (fgets(buffer, sizeof buffer, pipe)) {
        line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    // pclose waits for Python to end, so the files are removed after it has finished reading. The
    // exit status isn't used, because a failed run already shows in the collected lines.
    pclose(pipe);
    std::remove(archive.c_str());
    std::remove(script.c_str());
    return lines;
}

TEST(ArchivesAsPythonReadsThem, ClassNamesAndKeyTypes) {
    // Imports plistlib as well as starting python3, so an interpreter without the module also
    // skips the test. GTEST_SKIP returns from the test body here.
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";

    // The message pasteboard's value: the object is a nested archive kept as data, its link a URL
    // record.
    auto news = LumoApiNewsObject::objectWithURL(std::string("http://n.test/a"), "title", std::nullopt, platform::Data{1, 2, 3});
    // ElementsAre pins the whole output in order, so an added, lost or retyped key on these
    // classes fails here. Keys are sorted by character code, which puts ApiVersion before the
    // lower-case names. The lines indented by two spaces come from the archive held in the object
    // data. The preview bytes 1, 2, 3 don't start like a property list, so the reader doesn't
    // descend into them, and the absent description prints as null.
    EXPECT_THAT(readWithPython(LumoApiMessage::messageWithObject(news, 5), "message"),
                ::testing::ElementsAre("archive int root", "LumoApiMessage ApiVersion:int", "LumoApiMessage object:ref bytes",
                                       "LumoApiMessage type:int", "  archive int root",
                                       "  LumoApiObjectCoderImpl ApiVersion:int", "  LumoApiObjectCoderImpl description:null",
                                       "  LumoApiObjectCoderImpl objectType:ref str LumoApiNewsObject",
                                       "  LumoApiObjectCoderImpl previewImageData:ref bytes",
                                       "  LumoApiObjectCoderImpl targetContentType:int",
                                       "  LumoApiObjectCoderImpl title:ref str", "  LumoApiObjectCoderImpl url:ref NSURL",
                                       "  NSURL NS.base:null", "  NSURL NS.relative:ref str"));

    // The plug-in registry: a list of archives, one per application, each a plug-in record.
    auto plugin = std::make_shared<LumoPluginMetadata>();
    // Each field set here has a matching line below: the two strings as references to str, the
    // icon map as an NSDictionary whose key is a str and whose value is bytes.
    plugin->bundleIdentifier = "com.quendle.companion";
    plugin->scheme = "kavrin1";
    plugin->iconFiles["icon.png"] = platform::Data{7};
    // The same record is passed twice to get a list of two entries, hence "ref bytes,ref bytes".
    // IsSupersetOf ignores order and tolerates further lines, so other keys of the record can
    // change without breaking this test.
    EXPECT_THAT(readWithPython(LumoDataArray::arrayWithObjectArray({plugin, plugin}), "registry"),
                IsSupersetOf({"LumoDataArray array:ref NSArray", "NSArray NS.objects:list of ref bytes,ref bytes",
                              "  LumoPluginMetadata ApiVersion:int", "  LumoPluginMetadata bundleIdentifier:ref str",
                              "  LumoPluginMetadata scheme:ref str", "  LumoPluginMetadata iconFiles:ref NSDictionary",
                              "  NSDictionary NS.keys:list of ref str", "  NSDictionary NS.objects:list of ref bytes"}));
}

}  // namespace
