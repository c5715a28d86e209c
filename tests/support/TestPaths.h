// Where a test finds the programs it starts and the source files it reads: the build writes them
// beside the test program, as `<test program>.paths` (`NAME=path` lines, quendle_test_paths in
// cmake/Quendle.cmake), and the test reads them when it runs. Compiled in, an absolute path would
// make every object of the test differ from one checkout to the next, and a fresh clone could reuse
// none of them from the compiler cache.
//
//     testsupport::ChildProcess app(testsupport::testPath("QUENDLE_PATH"), {"--run-for", "5"});
//     std::ifstream in(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/upgrade.txt");
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testsupport {

namespace detail {

inline std::map<std::string, std::string, std::less<>> readTestPaths() {
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe").string() + ".paths";
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string() + ": the build writes it beside the test");
    std::map<std::string, std::string, std::less<>> paths;
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) paths.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return paths;
}

}  // namespace detail

// The path the build gave `name` for this test program; an error naming both when it gave none.
inline const std::string& testPath(std::string_view name) {
    static const auto paths = detail::readTestPaths();
    const auto found = paths.find(name);
    if (found == paths.end())
        throw std::runtime_error("the build gave this test no path named " + std::string(name) +
                                 " (quendle_test_paths in its CMakeLists.txt)");
    return found->second;
}

}  // namespace testsupport
