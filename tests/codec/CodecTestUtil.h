#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/hyx/HyxStream.h"
#include "tests/support/HexBytes.h"

namespace codectest {

using analyticskpf::Bytes;

// "0C 10 7F" -> bytes, and back.
inline Bytes hex(std::string_view text) { return testsupport::hexBytes(text); }
inline std::string toHex(const Bytes& bytes) { return testsupport::hexText(bytes); }

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

enum class Fails { No, Decode, Runtime };

// Runs `action` and checks that it fails as described: a HyxDecodeException, or a plain
// std::runtime_error that is not one of the codec's stream errors, with exactly `text`.
template <class F>
void expectFailure(F&& action, Fails kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "expected the error \"" << text << "\"";
    } catch (const analyticskpf::HyxDecodeException& e) {
        EXPECT_EQ(kind, Fails::Decode) << "got a HyxDecodeException: " << e.what();
        EXPECT_EQ(std::string(e.what()), text);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(kind, Fails::Runtime) << "got a std::runtime_error: " << e.what();
        EXPECT_EQ(dynamic_cast<const analyticskpf::HyxException*>(&e), nullptr);
        EXPECT_EQ(std::string(e.what()), text);
    }
}

}  // namespace codectest
