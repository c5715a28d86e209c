/*
 * Turns each message into a length-prefixed frame and back. An encode function drives Writer,
 * which appends the fields in a fixed order; on the other end FrameReader::next cuts a frame's
 * fields out of the received bytes, and the matching decode function reads them with Reader and
 * hands the outcome to readIf. No field names or tags travel, so an encoder and its decoder must
 * list the same fields in the same order and widths. The encoders check no bounds: a message over
 * them is refused only when it is read.
 */
#include "platform/ui/web/PageProtocol.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/web/PageLinks.h"

namespace platform::ui::web::protocol {

namespace {

// Room for a message's fields and lengths beyond its texts' bounds.
constexpr size_t kSlack = 4096;

// Writes a frame: the length's room first, filled in by done().
class Writer {
public:
    explicit Writer(Type type, size_t expected = 0) {
        // `expected` is only a hint that saves regrowth; a wrong guess changes no bytes.
        out_.reserve(kFrameHeaderBytes + 1 + expected);
        out_.assign(kFrameHeaderBytes, '\0');
        out_.push_back(static_cast<char>(type));
    }
    Writer& u8(uint8_t v) {
        out_.push_back(static_cast<char>(v));
        return *this;
    }
    Writer& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Writer& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Writer& f64(double v) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return u64(bits);
    }
    Writer& text(std::string_view v) {
        u32(static_cast<uint32_t>(v.size()));
        out_.append(v);
        return *this;
    }
    // The length counts the type byte and the fields but not itself: an Evaluate of "hi" is 1 + 4
    // + 2 = 7, in a frame of 11 bytes. The buffer is moved out, so a Writer yields one frame and
    // is finished.
    std::string done() {
        const auto size = static_cast<uint32_t>(out_.size() - kFrameHeaderBytes);
        for (size_t i = 0; i < kFrameHeaderBytes; ++i) out_[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        return std::move(out_);
    }

private:
    std::string out_;
};

// Reads fields from the front of a view it does not own, so the bytes must outlive it. `at_` never
// passes the end, which keeps `in_.size() - at_` from wrapping below zero.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool u8(uint8_t& v) {
        if (in_.size() - at_ < 1) return fail();
        v = static_cast<uint8_t>(in_[at_++]);
        return true;
    }
    // Writer sends a bool as 0 or 1; any other byte is a failure here, not a true.
    bool flag(bool& v) {
        uint8_t b = 0;
        if (!u8(b) || b > 1) return fail();
        v = b == 1;
        return true;
    }
    bool u32(uint32_t& v) {
        if (in_.size() - at_ < 4) return fail();
        v = 0;
        // The step through uint8_t matters: where char is signed, a byte such as 0xFF would widen
        // to a negative number and set the higher bits too.
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in_[at_ + i])) << (8 * i);
        at_ += 4;
        return true;
    }
    bool u64(uint64_t& v) {
        if (in_.size() - at_ < 8) return fail();
        v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in_[at_ + i])) << (8 * i);
        at_ += 8;
        return true;
    }
    bool f64(double& v) {
        uint64_t bits = 0;
        if (!u64(bits)) return false;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    bool text(std::string& v, size_t bound) {
        uint32_t size = 0;
        // The size is checked against the bound and the bytes left before anything is copied, so a
        // false length causes no large allocation. Comparing with what is left also avoids a sum
        // that could overflow.
        if (!u32(size) || size > bound || in_.size() - at_ < size) return fail();
        v.assign(in_.substr(at_, size));
        at_ += size;
        return true;
    }
    // Everything was read, nothing failed.
    bool finished() const { return ok_ && at_ == in_.size(); }

private:
    // A failure stays recorded: finished() answers false from then on, even if a later read
    // succeeds.
    bool fail() {
        ok_ = false;
        return false;
    }
    std::string_view in_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The common end of the decoders: a message leaves only if its reads succeeded and no byte is left
// over, so trailing bytes are refused as well as missing ones.
template <class Message>
std::optional<Message> readIf(bool read, Reader& reader, Message&& message) {
    if (!read || !reader.finished()) return std::nullopt;
    return std::move(message);
}

}  // namespace

// The bound is compared with a frame's length field, so it covers the type byte and the fields. A
// type sent in the wrong direction falls to the default and gets 0, which no valid length can
// meet.
size_t maxFrameBytes(Type type, bool fromPage) {
    if (fromPage) {
        switch (type) {
            case Type::TurnDone:
                // Each armed timer takes 4 + 8 + 1 = 13 bytes and each cleared one 4, so a full
                // turn needs 17 per timer, within the 20 allowed.
                return kMaxAnswerBytes + kMaxTitleBytes + kMaxAddressBytes + kMaxTimersPerTurn * 20 + kSlack;
            case Type::Console: return kMaxConsoleLineBytes + kSlack;
            case Type::StorageRequest: return kMaxFromPageBytes;
            default: return 0;
        }
    }
    switch (type) {
        case Type::Load: return kMaxToPageBytes;
        case Type::Evaluate: return kMaxScriptBytes + kSlack;
        case Type::FireTimers: return kMaxTimersPerTurn * 4 + kSlack;
        case Type::StorageAnswer: return kMaxToPageBytes;
        default: return 0;
    }
}

std::string encode(const LoadMessage& m) { return encodeLoad(m, m.body); }

std::string encodeLoad(const LoadMessage& m, std::string_view body) {
    // Besides the texts there are three lengths (12 bytes), two 64-bit fields (16) and a flag (1):
    // 29 bytes, within the 64 reserved.
    return Writer(Type::Load, m.url.size() + body.size() + m.userAgent.size() + 64)
        .text(m.url)
        .text(body)
        .text(m.userAgent)
        .f64(m.budget)
        .u64(m.memoryCap)
        .u8(m.hasStorage)
        .done();
}

std::optional<LoadMessage> decodeLoad(std::string_view fields) {
    Reader r(fields);
    LoadMessage m;
    const bool read = r.text(m.url, kMaxAddressBytes) && r.text(m.body, kMaxPageBytes) &&
                      r.text(m.userAgent, kMaxUserAgentBytes) && r.f64(m.budget) && r.u64(m.memoryCap) &&
                      r.flag(m.hasStorage);
    // Written as a negated range so that NaN is refused too: it fails both comparisons, whereas
    // testing for `<= 0` or `>= 1e6` would let it through.
    if (read && !(m.budget > 0 && m.budget < 1e6)) return std::nullopt;
    return readIf(read, r, std::move(m));
}

std::string encode(const EvaluateMessage& m) { return Writer(Type::Evaluate).text(m.script).done(); }

std::optional<EvaluateMessage> decodeEvaluate(std::string_view fields) {
    Reader r(fields);
    EvaluateMessage m;
    const bool read = r.text(m.script, kMaxScriptBytes);
    return readIf(read, r, std::move(m));
}

std::string encode(const FireTimersMessage& m) {
    Writer w(Type::FireTimers);
    w.u32(static_cast<uint32_t>(m.ids.size()));
    for (uint32_t id : m.ids) w.u32(id);
    return w.done();
}

std::optional<FireTimersMessage> decodeFireTimers(std::string_view fields) {
    Reader r(fields);
    FireTimersMessage m;
    uint32_t count = 0;
    // The count is checked before the loop, so it cannot make the list grow past
    // kMaxTimersPerTurn.
    bool read = r.u32(count) && count <= kMaxTimersPerTurn;
    for (uint32_t i = 0; read && i < count; ++i) read = r.u32(m.ids.emplace_back());
    return readIf(read, r, std::move(m));
}

std::string encode(const StorageAnswerMessage& m) {
    return Writer(Type::StorageAnswer, m.text.size() + 32).u8(m.ok).u8(m.present).text(m.text).u64(m.number).f64(m.seconds).done();
}

std::optional<StorageAnswerMessage> decodeStorageAnswer(std::string_view fields) {
    Reader r(fields);
    StorageAnswerMessage m;
    const bool read = r.flag(m.ok) && r.flag(m.present) && r.text(m.text, kMaxToPageBytes) && r.u64(m.number) &&
                      r.f64(m.seconds);
    return readIf(read, r, std::move(m));
}

std::string encode(const TurnDoneMessage& m) {
    Writer w(Type::TurnDone);
    w.u8(m.ok).text(m.answer).text(m.title).u8(static_cast<uint8_t>(m.navigation)).text(m.navigationURL);
    w.u32(static_cast<uint32_t>(m.armed.size()));
    for (const auto& arm : m.armed) w.u32(arm.id).f64(arm.seconds).u8(arm.repeats);
    w.u32(static_cast<uint32_t>(m.cleared.size()));
    for (uint32_t id : m.cleared) w.u32(id);
    w.u8(static_cast<uint8_t>(m.state));
    return w.done();
}

std::optional<TurnDoneMessage> decodeTurnDone(std::string_view fields) {
    Reader r(fields);
    TurnDoneMessage m;
    uint8_t navigation = 0, state = 0;
    uint32_t armed = 0, cleared = 0;
    // The && chain stops at the first failure, and the later steps test `read` again, so no field
    // is read from a wrong position. NavigationKind begins at 0, so its upper end alone needs a
    // check.
    bool read = r.flag(m.ok) && r.text(m.answer, kMaxAnswerBytes) && r.text(m.title, kMaxTitleBytes) &&
                r.u8(navigation) && navigation <= static_cast<uint8_t>(NavigationKind::Reload) &&
                r.text(m.navigationURL, kMaxAddressBytes) && r.u32(armed) && armed <= kMaxTimersPerTurn;
    for (uint32_t i = 0; read && i < armed; ++i) {
        TimerArm& arm = m.armed.emplace_back();
        read = r.u32(arm.id) && r.f64(arm.seconds) && r.flag(arm.repeats);
    }
    read = read && r.u32(cleared) && cleared <= kMaxTimersPerTurn;
    for (uint32_t i = 0; read && i < cleared; ++i) read = r.u32(m.cleared.emplace_back());
    read = read && r.u8(state) && state <= static_cast<uint8_t>(PageState::EngineStopped);
    // The casts also run after a failed read, when the number may be out of range; readIf then
    // drops the message, so such a value never reaches the caller.
    m.navigation = static_cast<NavigationKind>(navigation);
    m.state = static_cast<PageState>(state);
    return readIf(read, r, std::move(m));
}

std::string encode(const ConsoleMessage& m) { return Writer(Type::Console).text(m.line).done(); }

std::optional<ConsoleMessage> decodeConsole(std::string_view fields) {
    Reader r(fields);
    ConsoleMessage m;
    const bool read = r.text(m.line, kMaxConsoleLineBytes);
    return readIf(read, r, std::move(m));
}

std::string encode(const StorageRequestMessage& m) {
    return Writer(Type::StorageRequest).u8(static_cast<uint8_t>(m.op)).text(m.key).text(m.value).u64(m.index).done();
}

std::optional<StorageRequestMessage> decodeStorageRequest(std::string_view fields) {
    Reader r(fields);
    StorageRequestMessage m;
    uint8_t op = 0;
    // StorageOp begins at 1, so both ends are checked: 0 is no operation.
    const bool read = r.u8(op) && op >= static_cast<uint8_t>(StorageOp::Get) &&
                      op <= static_cast<uint8_t>(StorageOp::Length) && r.text(m.key, kMaxFromPageBytes) &&
                      r.text(m.value, kMaxFromPageBytes) && r.u64(m.index);
    m.op = static_cast<StorageOp>(op);
    return readIf(read, r, std::move(m));
}

// Gives at most one frame per call, so a caller repeats it until NeedMore, then appends more
// bytes. NeedMore consumes nothing and the next call parses the same header again. `type` may
// already be written when the answer is NeedMore or Invalid; both outputs count only with Frame.
FrameReader::Result FrameReader::next(Type& type, std::string& fields) {
    const size_t available = buffer_.size() - start_;
    if (available < kFrameHeaderBytes) return Result::NeedMore;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(buffer_[start_ + i])) << (8 * i);
    // A length of 0 has no room for the type byte, and would make `length - 1` below wrap around.
    // Refusing a bad length here, before its bytes have come, keeps the buffer from filling for
    // it.
    if (length == 0 || length > (fromPage_ ? kMaxFromPageBytes : kMaxToPageBytes)) return Result::Invalid;
    if (available < kFrameHeaderBytes + 1) return Result::NeedMore;
    type = static_cast<Type>(static_cast<uint8_t>(buffer_[start_ + kFrameHeaderBytes]));
    if (length > maxFrameBytes(type, fromPage_)) return Result::Invalid;  // 0 for an unknown type too
    if (available < kFrameHeaderBytes + length) return Result::NeedMore;
    fields.assign(buffer_, start_ + kFrameHeaderBytes + 1, length - 1);
    start_ += kFrameHeaderBytes + length;
    // The consumed front is dropped once it outweighs what is left, so the buffer never keeps more
    // than a frame or two.
    if (start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return Result::Frame;
}

// With "aé" (61 C3 A9) and a limit of 2, the byte at 2 is a continuation, so the end moves back to
// 1 and "a" is left. The byte looked at is the first one dropped, which exists because the text is
// longer than the limit.
std::string cutText(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    size_t end = bytes;
    // Back over continuation bytes to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace platform::ui::web::protocol
