#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) and runs them; each compares against a reference
# measured in the same run. At the end one table shows every benchmark's figure, reference, ratio
# and goal (also written to build-bench/summary.md).
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh zvc_bench ...   the named ones (extra --benchmark_* flags pass on)
#
# How a benchmark joins the table: it reports Google Benchmark counters named
#   ratio      its figure against the reference (required for a row)
#   goal       the ratio must reach at least this, or
#   goal_max   the ratio must stay at or below this
#   figure, reference   the two measured values (optional; state.SetLabel may name their unit)
# and, for further rows of the same run, the same names with a suffix: ratio_c, goal_c, figure_c,
# reference_c make a row "<benchmark> [c]". A benchmark without a ratio counter is left out.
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
results=build-bench/results
rm -rf "$results"
mkdir -p "$results"
mapfile -t all < <(find build-bench/bench -type f -executable -name '*bench*' | sort)
for exe in "${all[@]}"; do
  name=$(basename "$exe")
  if [ ${#names[@]} -eq 0 ] || printf '%s\n' "${names[@]}" | grep -qx "$name"; then
    echo "== $name"
    "$exe" "${flags[@]}" --benchmark_out="$results/$name.json" --benchmark_out_format=json || true
  fi
done
python3 - "$results" build-bench/summary.md <<'PY'
import glob, json, os, re, sys

def num(v):
    if v is None:
        return "-"
    return f"{v:.3g}" if abs(v) < 1000 else f"{v:.0f}"

rows = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        rows.append((os.path.basename(path)[:-5], "-", "-", "-", "-", "no results"))
        continue
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
            continue
        name = b.get("run_name", b.get("name", "?"))
        if b.get("error_occurred"):
            rows.append((name, "-", "-", "-", "-", "error: " + b.get("error_message", "")))
            continue
        suffixes = sorted({m.group(1) for k in b if (m := re.fullmatch(r"ratio(_\w+)?", k))},
                          key=lambda s: (s is not None, s or ""))
        for s in suffixes:
            s = s or ""
            ratio = b.get("ratio" + s)
            goal, goal_max = b.get("goal" + s), b.get("goal_max" + s)
            if goal is not None:
                goal_text, state = ">= " + num(goal), "met" if ratio >= goal else "NOT MET"
            elif goal_max is not None:
                goal_text, state = "<= " + num(goal_max), "met" if ratio <= goal_max else "NOT MET"
            else:
                goal_text, state = "-", ""
            label = b.get("label", "")
            row_name = name + (f" [{s[1:]}]" if s else "")
            figure = num(b.get("figure" + s)) + (f" {label}" if label and "figure" + s in b else "")
            rows.append((row_name, figure, num(b.get("reference" + s)), num(ratio), goal_text, state))

header = ("benchmark", "figure", "reference", "ratio", "goal", "")
lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
lines += ["| " + " | ".join(r) + " |" for r in rows]
text = "\n".join(lines) + "\n"
with open(sys.argv[2], "w") as f:
    f.write("# Benchmark summary\n\n" + text)
print("\n== summary (also in " + sys.argv[2] + ")")
print(text, end="")
PY
