#!/usr/bin/env bash
# scripts/fuzz.sh as a fresh clone runs it: its build folder holds nothing yet, so the script must
# configure it, build the target it names and then fuzz it, ending with a clean table row.
#
#   fuzz_from_nothing.sh SOURCE_DIR BUILD_FOLDER TARGET
set -euo pipefail
source_dir=$1 tree=$2 target=$3
rm -rf "$tree"
status=0
out=$(FUZZ_BUILD_DIR="$tree" bash "$source_dir/scripts/fuzz.sh" 2 "$target" 2>&1) || status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "fuzz_from_nothing: scripts/fuzz.sh exited with $status" >&2; exit 1; }
grep -Eq "^\| $target \| [0-9]+ \| [0-9]+ \| [0-9]+ \| clean \|\$" <<<"$out" ||
  { echo "fuzz_from_nothing: no clean row for $target" >&2; exit 1; }
rm -rf "$tree"
