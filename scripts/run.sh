#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the simulated box on loopback and runs the
# application against it with its data under build/quendle-data. The first run plays the tutorial
# (tools/quendle/demo.txt pages through it), later runs show the splash screen; then the
# connection screen finds the box, links to it and keeps the link until Ctrl-C (or for --run-for
# SECONDS). Screens are printed as they change and saved under build/quendle-screens; both logs
# go to this terminal, the box's lines marked "box |". Other arguments go to quendle.
#   scripts/run.sh [--run-for SECONDS] [--print-tree] [--first-launch] ...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DQUENDLE_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target quendle quendle-box quendle-analyticsserver quendle-crixserver quendle-lumoserver quendle-ztaserver

# Everything stays on loopback: the box at 127.0.0.1, discovery broadcast to 127.255.255.255.
export QUENDLE_DISCOVERY_ADDRESS=127.255.255.255
export QUENDLE_DISCOVERY_PORT="${QUENDLE_DISCOVERY_PORT:-9955}"
export QUENDLE_CONTROL_PORT="${QUENDLE_CONTROL_PORT:-9966}"
export QUENDLE_REMOTE_CONTROL_PORT="${QUENDLE_REMOTE_CONTROL_PORT:-19944}"
data="$PWD/build/quendle-data"
mkdir -p "$data"

build/tools/quendle-box/quendle-box --host 127.0.0.1 \
  --discovery-port "$QUENDLE_DISCOVERY_PORT" --control-port "$QUENDLE_CONTROL_PORT" \
  --remote-port "$QUENDLE_REMOTE_CONTROL_PORT" > >(sed -u 's/^/box | /') 2>&1 &
box=$!
# The analytics server prints each request (the strategy query, then the mixed upload with the
# launch event) marked "analytics |"; with --probes it lists its speed-test peers as targets and
# prints their results from the next mixed upload.
build/tools/quendle-analyticsserver/quendle-analyticsserver --port "${QUENDLE_FENWIX_PORT:-18740}" --probes \
  > >(sed -u 's/^/analytics | /') 2>&1 &
analytics=$!
export QUENDLE_FENWIX_STRATEGY_SERVER="127.0.0.1:${QUENDLE_FENWIX_PORT:-18740}"
export QUENDLE_FENWIX_EVENT_SERVER="$QUENDLE_FENWIX_STRATEGY_SERVER"
# The crash report server prints each request (the strategy query with the session summary at
# start, a crash record as it is saved) marked "crix |".
build/tools/quendle-crixserver/quendle-crixserver --port "${QUENDLE_CRIX_PORT:-18730}" \
  > >(sed -u 's/^/crix | /') 2>&1 &
crix=$!
export QUENDLE_CRIX_SERVER="127.0.0.1:${QUENDLE_CRIX_PORT:-18730}"
build/tools/quendle-lumoserver/quendle-lumoserver > >(sed -u 's/^/lumo | /') 2>&1 & lumo=$!  # the Lumo SDK's two configuration GETs
# The Chirra SDK's ZTA report endpoint prints each event it receives marked "zta |": the session
# event at the launch, "onBackground_ZQ" each time the application goes to the background.
build/tools/quendle-ztaserver/quendle-ztaserver --port "${QUENDLE_ZTA_PORT:-18750}" > >(sed -u 's/^/zta | /') 2>&1 &
zta=$!
export QUENDLE_ZTA_REPORT_URL="http://127.0.0.1:${QUENDLE_ZTA_PORT:-18750}/mstat/report"
trap 'kill "$box" "$analytics" "$crix" "$lumo" "$zta" 2>/dev/null; wait "$box" "$analytics" "$crix" "$lumo" "$zta" 2>/dev/null || true' EXIT INT TERM
sleep 0.3
build/tools/quendle/quendle --data-dir "$data" --script tools/quendle/demo.txt \
  --screenshot "$PWD/build/quendle-screens" "$@"
