/*
 * Totals the body length and appends the fields from one shared list of texts, so the announced
 * length and the bytes written agree.
 */
#include "app/Models/DefaultTCP/ChangeUserInfoRequest.h"

namespace quendle {

ChangeUserInfoRequest::ChangeUserInfoRequest(std::string identity) : identity_(std::move(identity)) {
    setIdentifier(ByteMessageIdentifierChangeUserInfoRequest);
}

platform::Data ChangeUserInfoRequest::dataValue() {
    const auto texts = {&identity_, &password_, &username_};
    // Starts with the type word; texts of 3, 0 and 2 bytes give 4 + 7 + 4 + 6 = 21.
    size_t length = 4;
    for (const auto* text : texts) length += 4 + text->size();
    setDataLength(static_cast<int32_t>(length));
    platform::Data out = headData();
    wire::appendU32BE(out, type_);
    for (const auto* text : texts) {
        wire::appendU32BE(out, static_cast<uint32_t>(text->size()));
        wire::appendBytes(out, wire::asBytes(*text));
    }
    return out;
}

}  // namespace quendle
