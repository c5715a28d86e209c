// 10121, phone to box ("LoginAndPay"): a change of the phone's user information on the box. After
// the 16-byte head: the request type (u32 BE), then three texts, each a u32 BE byte length and the
// UTF-8 bytes: the phone's identity, the password, the user name.
#pragma once

#include <cstdint>
#include <string>

#include "app/Models/DefaultTCP/ByteMessage.h"

namespace quendle {

class ChangeUserInfoRequest : public ByteMessage {
public:
    // `identity`: the phone's installation identifier.
    explicit ChangeUserInfoRequest(std::string identity);

    uint32_t type() const { return type_; }
    void setType(uint32_t v) { type_ = v; }
    const std::string& identity() const { return identity_; }
    const std::string& password() const { return password_; }
    void setPassword(std::string v) { password_ = std::move(v); }
    const std::string& username() const { return username_; }
    void setUsername(std::string v) { username_ = std::move(v); }

    platform::Data dataValue() override;

private:
    uint32_t type_ = 0;
    std::string identity_;
    std::string password_;
    std::string username_;
};

}  // namespace quendle
