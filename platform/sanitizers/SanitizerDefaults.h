#pragma once

// The sanitizers' default suppression lists for the whole process. A program has one definition of
// each list, so every module whose outside libraries need an entry adds it here and includes this
// header: the header's reference pulls the definitions out of the static library into any program
// that links such a module, whichever of them it links.

extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions();

namespace platform::sanitizers {

[[gnu::used]] inline const void* const kDefaultsLinked = reinterpret_cast<const void*>(&__tsan_default_suppressions);

}  // namespace platform::sanitizers
