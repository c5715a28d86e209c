// xmlcat [--trim] FILE: prints the nested dictionaries that an XML document reads into, in the
// platform's description form ({name = value; ...}, arrays as (a, b)). --trim cuts white space and
// line ends from both ends of every run of text. Exit status 0 when the document read, 1 on a usage
// or file error, 2 when the reader refused the document (its reason is on the standard error).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/Libraries/DataMapping/XMLParser.h"
#include "platform/core/Value.h"
#include "tools/common/ReadFile.h"

int main(int argc, char** argv) {
    bool trim = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trim") == 0 && !trim) {
            trim = true;
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: xmlcat [--trim] FILE\n");
        return 1;
    }
    std::string why;
    const auto bytes = tools::readInputFile(path, quendle::XMLParser::kMaxDocumentBytes, &why);
    if (!bytes) {
        std::fprintf(stderr, "xmlcat: %s: %s\n", path, why.c_str());
        return 1;
    }
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const auto result = trim ? quendle::XMLParser::dictionaryForXMLData(
                                   data, quendle::CharacterSet::whitespaceAndNewlineCharacterSet())
                             : quendle::XMLParser::dictionaryForXMLData(data);
    if (!result) {
        std::fprintf(stderr, "xmlcat: %s: the document does not read\n", path);
        return 2;
    }
    std::printf("%s\n", platform::Value(*result).description().c_str());
    return 0;
}
