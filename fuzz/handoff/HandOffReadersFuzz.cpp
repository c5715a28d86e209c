// Fuzz target for the box's messenger messages: the input is a whole received byte message, read
// by every messenger reader. None may read past it, and a message a reader calls incomplete must
// carry nothing a hand-off could act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/Models/Communication/MessengerMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quendle;
    const wire::Bytes bytes(data, size);

    const ShareMessage share(bytes);
    if (!share.isComplete() && (!share.URLString().empty() || !share.image().isNull() || share.json())) std::abort();
    if (share.json() && !share.json()->isDictionary()) std::abort();
    if (share.URLString().size() != static_cast<size_t>(share.URLStringLength())) std::abort();

    const GiftNoticeMessage gift(bytes);
    if (!gift.isComplete() && gift.parameters() != 0) std::abort();
    const GiftNoticeQRCodeMessage qr(bytes);
    if (!qr.isComplete() && qr.parameters() != 0) std::abort();
    const RemoteMotionQRCodeMessage scanner(bytes);
    if (scanner.identifier() != ByteMessageIdentifierOpenChirraScanner &&
        scanner.identifier() != ByteMessageIdentifierOpenLumo && size >= ByteMessage::kHeadSize)
        std::abort();
    (void)ChangeUserInfoResponse(bytes).succsssful();
    return 0;
}
