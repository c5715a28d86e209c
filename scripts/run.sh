#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the simulated box on loopback and runs the
# application against it. The application finds the box, links to it and keeps the link until
# Ctrl-C (or for --run-for SECONDS); both logs go to this terminal, the box's lines marked "box |".
#   scripts/run.sh [--run-for SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DQUENDLE_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target quendle quendle-box

# Everything stays on loopback: the box at 127.0.0.1, discovery broadcast to 127.255.255.255.
export QUENDLE_DISCOVERY_ADDRESS=127.255.255.255
export QUENDLE_DISCOVERY_PORT="${QUENDLE_DISCOVERY_PORT:-9955}"
export QUENDLE_CONTROL_PORT="${QUENDLE_CONTROL_PORT:-9966}"
export QUENDLE_REMOTE_CONTROL_PORT="${QUENDLE_REMOTE_CONTROL_PORT:-19944}"
export QUENDLE_CONTAINER="${QUENDLE_CONTAINER:-$PWD/build/container}"
mkdir -p "$QUENDLE_CONTAINER"

build/tools/quendle-box/quendle-box --host 127.0.0.1 \
  --discovery-port "$QUENDLE_DISCOVERY_PORT" --control-port "$QUENDLE_CONTROL_PORT" \
  --remote-port "$QUENDLE_REMOTE_CONTROL_PORT" > >(sed -u 's/^/box | /') 2>&1 &
box=$!
trap 'kill "$box" 2>/dev/null; wait "$box" 2>/dev/null || true' EXIT INT TERM
sleep 0.3
build/tools/quendle/quendle "$@"
