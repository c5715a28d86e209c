// Arbitrary bytes as a page and as a data link. Beyond not crashing: a title has no leading,
// trailing or doubled white space; a decoded plain data link is never longer than the link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/web/PageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string title = platform::ui::web::documentTitle(input);
    if (!title.empty() && (title.front() == ' ' || title.back() == ' ')) std::abort();
    if (title.find("  ") != std::string::npos) std::abort();
    std::string link = "data:" + input;
    if (auto decoded = platform::ui::web::decodeDataURL(link))
        if (decoded->data.size() > link.size()) std::abort();
    platform::ui::web::schemeOf(input);
    return 0;
}
