#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#
#   scripts/test.sh                       ordinary build (build/), all tests
#   scripts/test.sh --sanitize=address    ASan + UBSan build (build-asan/)
#   scripts/test.sh --sanitize=thread     TSan build (build-tsan/)
#   scripts/test.sh -L link               only the tests labelled "link" (any ctest option passes on)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
ctest_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    *) ctest_args+=("$arg") ;;
  esac
done

bash scripts/setup.sh

case "$sanitize" in
  "") dir=build ;;
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "unknown sanitizer: $sanitize (address or thread)" >&2; exit 2 ;;
esac

jobs=$(nproc)
# CI builds without debug information (half the compile time); a developer's build keeps it.
debug_info=full
[ "${CI:-}" = "true" ] && debug_info=none
# Benchmarks are not tests: scripts/bench.sh builds and runs them.
# No precompiled header: its wrapper names the checkout's absolute path, so ccache could reuse no
# test object it made for another clone, and those misses cost far more than the header saves
# (about a sixth of a test file's compile).
cmake -S . -B "$dir" -G Ninja -DQUENDLE_SANITIZE="$sanitize" -DQUENDLE_BENCH=OFF \
  -DQUENDLE_DEBUG_INFO="$debug_info" -DQUENDLE_PCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
cd "$dir"
ctest --output-on-failure -j "$jobs" "${ctest_args[@]}"
