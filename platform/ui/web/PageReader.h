// Reading a page's HTML (with gumbo, as a browser would), in the page process: its document title
// (the first <title> element's text, runs of white space collapsed to one space, trimmed) and its
// scripts, from one reading of the page.
//
// Outside bytes are taken as they come: any bytes, any length (texts longer than kMaxPageBytes are
// read only up to that length). The reader's cost grows faster than the page for some shapes (deep
// nesting); it runs where the application can end it (docs/web-pages.md).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/web/PageLinks.h"

namespace platform::ui::web {

// The page's script elements of a script type (none, or a JavaScript type): the text of the
// inline ones in document order, and how many name a source instead.
struct PageScripts {
    std::vector<std::string> inlineScripts;
    size_t external = 0;
};

struct PageContent {
    std::string title;
    PageScripts scripts;
};
PageContent readPage(std::string_view html);

std::string documentTitle(std::string_view html);
PageScripts pageScripts(std::string_view html);

}  // namespace platform::ui::web
