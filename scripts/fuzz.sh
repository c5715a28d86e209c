#!/usr/bin/env bash
# Builds the libFuzzer build (clang-14, ASan + UBSan, build-fuzz/), then runs every fuzz target for
# SECONDS (default 60) from its seeds and prints one table: target, executions, executions a
# second, coverage edges and result (also written to build-fuzz/summary.md).
#
#   scripts/fuzz.sh [SECONDS] [target ...]     every target, or the named ones
#
# It needs nothing built beforehand: a fresh clone configures and builds what the named targets
# need. FUZZ_BUILD_DIR names another build folder than build-fuzz/ (the folders below move with it).
# FUZZ_JOBS targets run at a time (default: half the processors). Each run starts from a fresh
# copy of the target's seeds (build-fuzz/runs/<target>/); a finding is written to
# build-fuzz/found/<target>/ (crash-*, leak-*, timeout-*, oom-*) and the run's output to
# build-fuzz/logs/<target>.log. The exit status is 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
names=()
for arg in "$@"; do
  if [[ "$arg" =~ ^[0-9]+$ ]]; then seconds="$arg"; else names+=("$arg"); fi
done
jobs="${FUZZ_JOBS:-$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))}"

bash scripts/setup.sh
dir="${FUZZ_BUILD_DIR:-build-fuzz}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQUENDLE_LIBFUZZER=ON -DQUENDLE_SANITIZE=address -DQUENDLE_BENCH=OFF -DQUENDLE_DEBUG_INFO=lines >/dev/null

# The fuzz targets as CTest knows them (label fuzz): their names first, since CTest gives a test's
# command only once its program is built.
ctest_fuzz() { ctest --test-dir "$dir" -N -L '^fuzz$' --show-only=json-v1; }
mapfile -t all < <(ctest_fuzz | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    print(t["name"])
')
if [ ${#names[@]} -gt 0 ]; then
  for name in "${names[@]}"; do
    printf '%s\n' "${all[@]}" | grep -qx -- "$name" || { echo "fuzz: unknown target: $name" >&2; exit 2; }
  done
else
  names=("${all[@]}")
fi
[ ${#names[@]} -gt 0 ] || { echo "fuzz: no fuzz targets configured" >&2; exit 2; }

# Only the fuzz executables (and the libraries under them), not the test programs.
cmake --build "$dir" -j "$(nproc)" --target "${names[@]}"

# Now built: each target's executable and seed folder (or "-").
mapfile -t targets < <(ctest_fuzz | python3 -c '
import json, sys
wanted = sys.argv[1:]
tests = {t["name"]: t for t in json.load(sys.stdin)["tests"]}
for name in wanted:
    cmd = tests[name].get("command")
    if not cmd:
        sys.exit(f"fuzz: {name} has no command after the build")
    seeds = [a for a in cmd[1:] if not a.startswith("-") and not a.endswith(".found")]
    print(name, cmd[0], seeds[0] if seeds else "-")
' "${names[@]}")
[ ${#targets[@]} -eq ${#names[@]} ] || exit 2

rm -rf "$dir/runs" "$dir/found" "$dir/logs"
mkdir -p "$dir/runs" "$dir/found" "$dir/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local name="$1" exe="$2" seeds="$3"
  local work="$dir/runs/$name" found="$dir/found/$name"
  mkdir -p "$work" "$found"
  [ "$seeds" = "-" ] || cp -r "$seeds/." "$work/"
  local status=0
  # An input that takes 20 s is a finding (a hang), as is one that needs more than 2.5 GB.
  "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$found/" "$work" >"$dir/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$dir/logs/$name.status"
  echo "fuzz: $name done (exit $status)"
}
export -f run_one
export dir seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _

python3 - "$dir" "$seconds" "${targets[@]}" <<'PY'
import os, re, sys

build, seconds, lines = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows, failed = [], 0
for line in lines:
    name = line.split()[0]
    log = open(os.path.join(build, "logs", name + ".log"), errors="replace").read()
    status = int(open(os.path.join(build, "logs", name + ".status")).read().strip() or 1)
    m = re.search(r"stat::number_of_executed_units:\s*(\d+)", log)
    runs = int(m.group(1)) if m else None
    covs = re.findall(r"\bcov: (\d+)", log)
    cov = covs[-1] if covs else "-"
    found = sorted(os.listdir(os.path.join(build, "found", name)))
    if status == 0 and not found:
        result = "clean"
    else:
        failed += 1
        kind = re.search(r"(ERROR: \w+Sanitizer: [\w-]+|runtime error: [^\n]{0,60}|ERROR: libFuzzer: [\w-]+)", log)
        result = "FOUND " + (kind.group(1) if kind else f"exit {status}")
        if found:
            result += f" ({build}/found/{name}/{found[0]})"
    speed = f"{runs / seconds:.0f}" if runs is not None else "-"
    rows.append((name, str(runs) if runs is not None else "-", speed, cov, result))

header = ("target", "executions", "per second", "coverage", "result")
table = ["| " + " | ".join(header) + " |", "|---|---:|---:|---:|---|"]
table += ["| " + " | ".join(r) + " |" for r in rows]
text = "\n".join(table) + "\n"
with open(os.path.join(build, "summary.md"), "w") as f:
    f.write(f"# Fuzzing, {seconds} s a target\n\n" + text)
print(f"\n== {len(rows)} targets, {seconds} s each, {failed} with findings (also in {build}/summary.md)")
print(text, end="")
sys.exit(1 if failed else 0)
PY
