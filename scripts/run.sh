#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application.
#   scripts/run.sh [--run-for SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target quendle
exec build/tools/quendle/quendle "$@"
