#!/usr/bin/env bash
# Remakes the README's pictures of the main screens (docs/images/screen-*.png) from the demo runs:
# the connection road of scripts/demo-connect.sh gives the box list, the trackpad, the mirror page
# and the lost-link alert; the settings tour (tools/quendle/settings-tour.txt) against a box with
# the full hub gives the settings hub. Each picture is the settled one ("step-" screenshot) where
# the run has one, at half size (one point per pixel). The pictures of docs/pads.md and
# docs/trackpad.md (docs/images/pads-*.png, trackpad-menu-marks.png) come from the screenshot tests
# of the pads and the trackpad, built and run in build/.
#
#   scripts/docs-screenshots.sh
# QUENDLE_BIN and QUENDLE_BOX_BIN name prebuilt programs; without them the script builds both in
# build/ too. Exit status: 0 when both runs held, both screenshot tests passed and every picture was
# found.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
targets=(app_pads_screenshot_tests app_trackpad_screenshot_tests)
if [ -z "${QUENDLE_BIN:-}" ] || [ -z "${QUENDLE_BOX_BIN:-}" ]; then
  targets+=(quendle quendle-box)
  export QUENDLE_BIN="$PWD/build/tools/quendle/quendle"
  export QUENDLE_BOX_BIN="$PWD/build/tools/quendle-box/quendle-box"
fi
cmake -S . -B build -G Ninja -DQUENDLE_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
box_pid=""
cleanup() { [ -n "$box_pid" ] && kill "$box_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT INT TERM

echo "== the connection road"
QUENDLE_DEMO_DIR="$work/connect" bash scripts/demo-connect.sh road >"$work/connect.log" 2>&1 ||
  { tail -20 "$work/connect.log" >&2; echo "docs-screenshots: the connection road failed" >&2; exit 1; }

echo "== the settings tour"
"$QUENDLE_BOX_BIN" --discovery-port 0 --remote-port 0 --control-port 0 --remote-display-port 0 \
  --run-for 120 --uiver 0101 --bluetooth on >"$work/box.log" 2>&1 &
box_pid=$!
line=""
for _ in $(seq 100); do
  line=$(grep -m1 -o 'discovery [0-9]* heartbeat [0-9]* remote control [0-9]* control [0-9]*' "$work/box.log" || true)
  [ -n "$line" ] && break
  sleep 0.05
done
[ -n "$line" ] || { cat "$work/box.log" >&2; echo "docs-screenshots: quendle-box did not start" >&2; exit 1; }
set -- $line
QUENDLE_DISCOVERY_ADDRESS=127.255.255.255 QUENDLE_DISCOVERY_PORT="$2" QUENDLE_REMOTE_CONTROL_PORT="$7" \
  QUENDLE_CONTROL_PORT="$9" "$QUENDLE_BIN" --data-dir "$work/settings-data" \
  --script tools/quendle/settings-tour.txt --screenshot "$work/settings" --run-for 90 >"$work/settings.log" 2>&1 ||
  { tail -20 "$work/settings.log" >&2; echo "docs-screenshots: the settings tour failed" >&2; exit 1; }

# The first picture in a run's folder whose name ends so; the settled one when there is one.
pick() {
  local dir="$1" screen="$2" found
  found=$(ls "$dir" | grep -m1 -- "-step-$screen\.png$" || ls "$dir" | grep -m1 -- "-$screen\.png$" || true)
  [ -n "$found" ] || { echo "docs-screenshots: no picture of $screen in $dir" >&2; exit 1; }
  echo "$dir/$found"
}

mkdir -p docs/images
for entry in "box-list:connect/road:QuendleListViewController" "trackpad:connect/road:TrackpadViewController" \
             "mirror-page:connect/road:RemoteDisplayViewController" "alert:settings:RVAlertController" \
             "settings-hub:settings:MoreViewController"; do
  IFS=: read -r name run screen <<<"$entry"
  source=$(pick "$work/$run" "$screen")
  convert "$source" -resize 50% -strip "docs/images/screen-$name.png"
  echo "docs/images/screen-$name.png <- $(basename "$source")"
done

# The pads and the trackpad as their screenshot tests draw them (each writes into its build folder).
echo "== the pads' and the trackpad's screenshot tests"
(cd build/tests/app/Pads && ./app_pads_screenshot_tests >"$work/pads.log" 2>&1) ||
  { tail -20 "$work/pads.log" >&2; echo "docs-screenshots: the pads' screenshot test failed" >&2; exit 1; }
(cd build/tests/app/Trackpad && ./app_trackpad_screenshot_tests >"$work/trackpad.log" 2>&1) ||
  { tail -20 "$work/trackpad.log" >&2; echo "docs-screenshots: the trackpad's screenshot test failed" >&2; exit 1; }
for entry in "pads-joystick:build/tests/app/Pads/pad_joystick.png" "pads-text-entry:build/tests/app/Pads/pad_text_entry.png" \
             "trackpad-menu-marks:build/tests/app/Trackpad/trackpad_menu_marks.png"; do
  IFS=: read -r name source <<<"$entry"
  [ -f "$source" ] || { echo "docs-screenshots: no picture $source" >&2; exit 1; }
  convert "$source" -resize 50% -strip "docs/images/$name.png"
  echo "docs/images/$name.png <- $source"
done
