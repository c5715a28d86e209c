#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) and runs them; each compares against a reference
# measured in the same run.
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh zvc_bench ...   the named ones (extra --benchmark_* flags pass on)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDLE_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)"
names=()
flags=()
for arg in "$@"; do
  case "$arg" in
    --*) flags+=("$arg") ;;
    *) names+=("$arg") ;;
  esac
done
mapfile -t all < <(find build-bench/bench -type f -executable -name '*bench*' | sort)
for exe in "${all[@]}"; do
  name=$(basename "$exe")
  if [ ${#names[@]} -eq 0 ] || printf '%s\n' "${names[@]}" | grep -qx "$name"; then
    echo "== $name"
    "$exe" "${flags[@]}"
  fi
done
