#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/hyx/HyxStream.h"

namespace codectest {

using analyticskpf::Bytes;

// "0C 10 7F" -> bytes; blanks are ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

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
