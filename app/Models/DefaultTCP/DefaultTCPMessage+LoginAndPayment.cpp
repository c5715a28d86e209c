/*
 * Builds, but does not send, the log-in frames: the type number picks a request object, its
 * serialised bytes become the payload, and one shared exit stores them under the default data key.
 */
#include "app/Models/DefaultTCP/DefaultTCPMessage+LoginAndPayment.h"

#include "app/Models/Application/ApplicationData.h"
#include "app/Models/DefaultTCP/ByteMessage.h"
#include "app/Models/DefaultTCP/ChangeUserInfoRequest.h"

namespace quendle::LoginAndPayment {
namespace {

std::string phoneIdentity() {
    const auto data = ApplicationData::sharedData();
    // Without shared application data the identity is the empty string, and the request is built
    // all the same.
    return data ? data->UUIDDescription() : std::string();
}

}  // namespace

DefaultTCPMessage messageWithLoginAndPaymentType(const std::string& host, uint32_t type,
                                                 const platform::Value& parameters) {
    DefaultTCPMessage message(host);
    message.setModuleName(std::string(kModuleName));
    platform::Data payload;
    switch (type) {
    case TypeConnection: payload = ConnectionRequest(phoneIdentity()).dataValue(); break;
    case TypeChangeUserInfo: {
        ChangeUserInfoRequest request(phoneIdentity());
        request.setType(kChangeUsernameRequestType);
        request.setUsername(parameters[UsernameKey].stringOr(""));
        payload = request.dataValue();
        break;
    }
    case TypeCheckConnection: payload = CheckConnectionRequest().dataValue(); break;
    // Returning here skips the put below, which would otherwise add a record with an empty
    // payload.
    default: return message;
    }
    message.putByteArrayValue(wire::Bytes(payload.data(), payload.size()), std::string(kDefaultTCPDataKey));
    return message;
}

}  // namespace quendle::LoginAndPayment
