#pragma once

// The sanitizers' default suppression lists for the whole process. A program has one definition of
// each list, so every module whose outside libraries need an entry adds it here and includes this
// header: the header's reference pulls the definitions out of the static library into any program
// that links such a module, whichever of them it links. The reference names an anchor of the lists'
// own module, not the lists: the sanitizer runtime, linked ahead of the libraries, defines weak
// lists of its own, which would satisfy the reference and leave the module (and its lists) out.

extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions();

namespace platform::sanitizers {

extern const char kDefaultsAnchor;
[[gnu::used]] inline const void* const kDefaultsLinked = &kDefaultsAnchor;

}  // namespace platform::sanitizers
