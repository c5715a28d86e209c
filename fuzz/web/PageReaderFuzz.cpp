// Arbitrary bytes as a page, a data link, a link against a page and an origin. Beyond not
// crashing: a title has no leading, trailing or doubled white space; a decoded plain data link is
// never longer than the link; a page's inline scripts are never more than three times the page
// (bad bytes become replacement characters); a storage file name never holds a path separator
// and is never "." or "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/web/PageReader.h"
#include "platform/ui/web/PageStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace web = platform::ui::web;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string title = web::documentTitle(input);
    if (!title.empty() && (title.front() == ' ' || title.back() == ' ')) std::abort();
    if (title.find("  ") != std::string::npos) std::abort();
    std::string link = "data:" + input;
    if (auto decoded = web::decodeDataURL(link))
        if (decoded->data.size() > link.size()) std::abort();
    web::schemeOf(input);
    size_t scriptBytes = 0;
    for (const auto& script : web::pageScripts(input).inlineScripts) scriptBytes += script.size();
    // Each input byte becomes at most one replacement character (3 bytes) in the parsed text.
    if (scriptBytes > 3 * input.size()) std::abort();
    const size_t newline = input.find('\n');
    if (newline != std::string::npos) web::resolveURL(input.substr(0, newline), input.substr(newline + 1));
    web::originOf(input);
    const std::string name = web::storageFileName(input);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." || name == "..")
        std::abort();
    return 0;
}
