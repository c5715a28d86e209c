// The messages between the page view (the application) and its page process (docs/web-pages.md).
//
// One socket pair carries them both ways. A frame is a 32-bit little-endian length, then that many
// bytes: the message's type (one byte) and its fields in order. A field is a byte, a 32-bit or
// 64-bit little-endian unsigned number, a 64-bit IEEE double (its bits as a 64-bit number) or a
// text (a 32-bit length, then the bytes). Every type has a bound on its length; a frame past the
// bound of its direction or its type, of an unknown type, or whose fields do not read exactly, ends
// the conversation (the application ends the page; the page process exits).
//
// The application starts every turn of the page (Load, Evaluate, FireTimers) and sends the next
// one only once the page answered TurnDone; during a turn the page may send Console lines and
// StorageRequests, each StorageRequest answered by one StorageAnswer before the page goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::web::protocol {

enum class Type : uint8_t {
    // The application to the page.
    Load = 1,           // the page: its address, bytes and settings (always the first message)
    Evaluate = 2,       // a script the application runs in the page
    FireTimers = 3,     // the page's timers that are due, in the order they fire
    StorageAnswer = 4,  // the answer to the page's StorageRequest
    // The page to the application.
    TurnDone = 20,        // the turn has ended: what became of it
    Console = 21,         // a line the page logs
    StorageRequest = 22,  // the page reads or writes its local storage
};

inline constexpr size_t kFrameHeaderBytes = 4;
// What one frame may hold, by direction. A page's bytes, a stored value and a script each have a
// bound of their own below these.
inline constexpr size_t kMaxToPageBytes = size_t(8) << 20;
inline constexpr size_t kMaxFromPageBytes = size_t(6) << 20;
// The bound of one type's frames (0 for a type that does not go that way).
size_t maxFrameBytes(Type type, bool fromPage);

// Bounds of what travels (bytes, before a frame's overhead).
inline constexpr size_t kMaxAddressBytes = 64 * 1024;         // a page's address, a navigation's
inline constexpr size_t kMaxScriptBytes = 1024 * 1024;        // a script the application evaluates
inline constexpr size_t kMaxAnswerBytes = 1024 * 1024;        // an evaluation's answer
inline constexpr size_t kMaxTitleBytes = 1024;                // the page's title
inline constexpr size_t kMaxConsoleLineBytes = 1024;          // one console line
inline constexpr size_t kMaxUserAgentBytes = 4096;
inline constexpr size_t kMaxTimersPerTurn = 1000;             // timers armed, cleared or fired in one turn

struct LoadMessage {
    std::string url;
    std::string body;  // the page's bytes (at most kMaxPageBytes)
    std::string userAgent;
    double budget = 0;        // seconds of CPU time per turn
    uint64_t memoryCap = 0;   // the engine's memory, bytes
    bool hasStorage = false;  // the page has an origin with a local storage
};

struct EvaluateMessage {
    std::string script;
};

struct FireTimersMessage {
    std::vector<uint32_t> ids;
};

enum class StorageOp : uint8_t { Get = 1, Set = 2, Remove = 3, Clear = 4, Key = 5, Length = 6 };

struct StorageRequestMessage {
    StorageOp op = StorageOp::Get;
    std::string key;    // Get, Set, Remove
    std::string value;  // Set
    uint64_t index = 0; // Key
};

struct StorageAnswerMessage {
    bool ok = true;        // Set: false when the store would pass its quota
    bool present = false;  // Get, Key: whether `text` holds an item or key
    std::string text;
    uint64_t number = 0;   // Length
    double seconds = 0;    // how long the application took to serve it (counted against the page's budget)
};

struct ConsoleMessage {
    std::string line;
};

struct TimerArm {
    uint32_t id = 0;
    double seconds = 0;
    bool repeats = false;
};

enum class PageState : uint8_t {
    Running = 0,
    PastBudget = 1,     // its scripts ran past their budget: stopped for good
    EngineStopped = 2,  // its engine hit a fatal error
};

enum class NavigationKind : uint8_t { None = 0, Assign = 1, Replace = 2, Reload = 3 };

struct TurnDoneMessage {
    // An Evaluate's answer (String(result)); ok false for an error or a script not run.
    bool ok = false;
    std::string answer;
    std::string title;  // the page's title as its scripts left it
    NavigationKind navigation = NavigationKind::None;
    std::string navigationURL;  // absolute; the page's own address for a reload
    std::vector<TimerArm> armed;
    std::vector<uint32_t> cleared;
    PageState state = PageState::Running;
};

std::string encode(const LoadMessage& m);
// A Load whose page bytes are `body` (m.body is not read): the page's bytes copied once, into the frame.
std::string encodeLoad(const LoadMessage& m, std::string_view body);
std::string encode(const EvaluateMessage& m);
std::string encode(const FireTimersMessage& m);
std::string encode(const StorageAnswerMessage& m);
std::string encode(const TurnDoneMessage& m);
std::string encode(const ConsoleMessage& m);
std::string encode(const StorageRequestMessage& m);

// Each reads a frame's fields (after the type byte); nullopt unless they read exactly and within
// their bounds.
std::optional<LoadMessage> decodeLoad(std::string_view fields);
std::optional<EvaluateMessage> decodeEvaluate(std::string_view fields);
std::optional<FireTimersMessage> decodeFireTimers(std::string_view fields);
std::optional<StorageAnswerMessage> decodeStorageAnswer(std::string_view fields);
std::optional<TurnDoneMessage> decodeTurnDone(std::string_view fields);
std::optional<ConsoleMessage> decodeConsole(std::string_view fields);
std::optional<StorageRequestMessage> decodeStorageRequest(std::string_view fields);

// Splits frames off the front of a growing buffer, checking each frame's length against the
// bounds of its direction as soon as its header (and its type) have come.
class FrameReader {
public:
    explicit FrameReader(bool fromPage) : fromPage_(fromPage) {}
    enum class Result { Frame, NeedMore, Invalid };
    // Takes bytes that arrived.
    void append(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole frame: its type and fields. Invalid for a frame past its bounds or of an
    // unknown type; the reader is of no further use then.
    Result next(Type& type, std::string& fields);
    size_t buffered() const { return buffer_.size() - start_; }

private:
    bool fromPage_;
    std::string buffer_;
    size_t start_ = 0;
};

// Cuts UTF-8 text to at most `bytes`, never inside a character.
std::string cutText(std::string_view text, size_t bytes);

}  // namespace platform::ui::web::protocol
