// Outside text on its way into a line the application writes (its log, its console, a dump of its
// views): a web page's console lines and addresses, a name a box gives itself, a link another
// application sent. Such text must not be able to fool whoever reads the line. Written as escapes:
//
// - C0 controls and DEL (U+0000-U+001F, U+007F) as "\xNN": a line break starts a line that looks
//   like the application's own, a carriage return overwrites the line, ESC starts a terminal's
//   sequence (cursor moves, colours, a window title);
// - C1 controls (U+0080-U+009F) as "\u00NN": NEL breaks a line and CSI starts a sequence in many
//   terminals and viewers;
// - the bidirectional formatting characters as "\uNNNN": embeddings and overrides (U+202A-U+202E),
//   isolates (U+2066-U+2069) and marks (U+200E, U+200F, U+061C) reorder what follows them on
//   screen, so a line would show what its bytes do not say;
// - the line and paragraph separators (U+2028, U+2029) as "\uNNNN": editors and log viewers break
//   the line there, as at NEL;
// - bytes that are not UTF-8, each as "\xNN": a reader's decoder would make of them what it likes
//   (another encoding's controls among them), and a log of well-formed UTF-8 reads the same in
//   every tool.
//
// Everything else passes as it is, backslashes included: the escapes are for the eye, and text that
// merely looks like one ("\x0a" typed out) fools nobody about where a line starts. A character is
// escaped whole or not at all, and a genuine U+FFFD (EF BF BD) passes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The text with everything above escaped, at most `maxBytes` bytes long: it is cut between whole
// characters and escapes, never inside one.
std::string escapedForLog(std::string_view text, size_t maxBytes = std::string_view::npos);

}  // namespace platform
