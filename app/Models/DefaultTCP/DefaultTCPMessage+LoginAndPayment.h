// The box's log-in and payment module ("LoginAndPay"): byte messages (ByteMessage.h) carried as
// the byte-array record "data" of a control frame.
//
//   type 0: ConnectionRequest (the phone's identity), sent each time the control channel connects
//   type 1: ChangeUserInfoRequest of type 4 with the user name from the parameter "UsernameKey"
//   type 2: CheckConnectionRequest
//   other:  the frame goes without a "data" record
#pragma once

#include <cstdint>
#include <string>

#include "app/Models/DefaultTCP/DefaultTCPMessage.h"
#include "platform/core/Value.h"

namespace quendle::LoginAndPayment {

inline constexpr const char* kModuleName = "LoginAndPay";
// The parameter of type 1.
inline constexpr const char* UsernameKey = "UsernameKey";

enum Type : uint32_t {
    TypeConnection = 0,
    TypeChangeUserInfo = 1,
    TypeCheckConnection = 2,
};

// The request type a ChangeUserInfoRequest carries for a user-name change.
inline constexpr uint32_t kChangeUsernameRequestType = 4;

// The message for `host` (not yet sent). The phone's identity comes from the persisted application
// state.
DefaultTCPMessage messageWithLoginAndPaymentType(const std::string& host, uint32_t type,
                                                 const platform::Value& parameters = {});

}  // namespace quendle::LoginAndPayment
