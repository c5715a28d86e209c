// UUID texts in the platform's form: upper-case hexadecimal, 8-4-4-4-12, 36 characters.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A fresh random (version 4) UUID, such as "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string newUUIDString();

// True for a 36-character 8-4-4-4-12 hexadecimal text (either case).
bool isUUIDString(std::string_view text);

}  // namespace platform
