// The sanitizer a test program was built with (GCC's macros or clang's features), for the few
// tests whose allowances depend on it: a sanitizer makes the same work several times dearer, in
// time and in memory.
#pragma once

namespace testsupport {

enum class Sanitizer { None, Address, Thread };

#if defined(__SANITIZE_THREAD__)
inline constexpr Sanitizer kSanitizer = Sanitizer::Thread;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr Sanitizer kSanitizer = Sanitizer::Address;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr Sanitizer kSanitizer = Sanitizer::Thread;
#elif __has_feature(address_sanitizer)
inline constexpr Sanitizer kSanitizer = Sanitizer::Address;
#else
inline constexpr Sanitizer kSanitizer = Sanitizer::None;
#endif
#else
inline constexpr Sanitizer kSanitizer = Sanitizer::None;
#endif

}  // namespace testsupport
