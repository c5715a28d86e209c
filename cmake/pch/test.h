// Precompiled once per build for every test program (QUENDLE_PCH): GoogleTest and the standard
// headers around it are most of a test source's parse time. Sources still include what they use;
// a build without QUENDLE_PCH checks that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
