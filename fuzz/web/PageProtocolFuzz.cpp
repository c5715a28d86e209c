// Arbitrary bytes as what a page process sends the application, and as what the application sends
// a page process: frames split off as they would arrive (in two pieces), each decoded by its type.
// Beyond not crashing: no frame is ever taken past its direction's bound, and every message that
// decodes encodes back to exactly the frame it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/web/PageProtocol.h"

namespace {

namespace protocol = platform::ui::web::protocol;

template <class Decode>
void roundTrip(protocol::Type type, const std::string& fields, Decode decode) {
    auto message = decode(fields);
    if (!message) return;
    const std::string again = protocol::encode(*message);
    // The frame is the length, the type, the fields.
    if (again.size() != protocol::kFrameHeaderBytes + 1 + fields.size() ||
        static_cast<uint8_t>(again[protocol::kFrameHeaderBytes]) != static_cast<uint8_t>(type) ||
        again.compare(protocol::kFrameHeaderBytes + 1, std::string::npos, fields) != 0)
        std::abort();
}

void readAll(bool fromPage, const std::string& input) {
    protocol::FrameReader reader(fromPage);
    const size_t half = input.size() / 2;
    reader.append(std::string_view(input).substr(0, half));
    bool appended = false;
    for (;;) {
        protocol::Type type;
        std::string fields;
        const auto result = reader.next(type, fields);
        if (result == protocol::FrameReader::Result::Invalid) return;
        if (result == protocol::FrameReader::Result::NeedMore) {
            if (appended) return;
            reader.append(std::string_view(input).substr(half));
            appended = true;
            continue;
        }
        if (fields.size() + 1 > (fromPage ? protocol::kMaxFromPageBytes : protocol::kMaxToPageBytes)) std::abort();
        switch (type) {
            case protocol::Type::Load: roundTrip(type, fields, protocol::decodeLoad); break;
            case protocol::Type::Evaluate: roundTrip(type, fields, protocol::decodeEvaluate); break;
            case protocol::Type::FireTimers: roundTrip(type, fields, protocol::decodeFireTimers); break;
            case protocol::Type::StorageAnswer: roundTrip(type, fields, protocol::decodeStorageAnswer); break;
            case protocol::Type::TurnDone: roundTrip(type, fields, protocol::decodeTurnDone); break;
            case protocol::Type::Console: roundTrip(type, fields, protocol::decodeConsole); break;
            case protocol::Type::StorageRequest: roundTrip(type, fields, protocol::decodeStorageRequest); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    readAll(true, input);
    readAll(false, input);
    return 0;
}
