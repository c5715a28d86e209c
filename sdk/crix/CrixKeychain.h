// The crash SDK's keychain helper: the one the analytics SDK uses too, so that each finds the
// other's items.
#pragma once

#include "sdk/common/KeychainUtils.h"

namespace crixsdk {

using CrixKeychainUtils = sdkcommon::KeychainUtils;

}  // namespace crixsdk
