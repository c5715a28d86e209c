#!/usr/bin/env bash
# The messenger hand-off as a user sees it, four programs on loopback sharing one simulated phone:
# quendle-box serves a box and, once the phone is linked, pushes a game's requests; quendle links
# it and hands each request on; quendle-messenger plays the Chirra messenger and the Lumo messenger
# on the same phone and prints what reaches them.
#
#   box pushes                         the messengers print
#   share 2 + picture + record    ->   chirra: a decoded app message (title, link, preview size)
#   share 0 + picture             ->   chirra: a decoded image message to the timeline
#   qr 10114 0                    ->   chirra: "chirra://dl/scan" (the scanner)
#   qr 10123 1                    ->   lumo:   "mlumo://"
#
#   scripts/demo-share.sh [-- quendle options]
# Logs go to $QUENDLE_DEMO_DIR (default build/demo-share). QUENDLE_BIN, QUENDLE_BOX_BIN and
# QUENDLE_MESSENGER_BIN name prebuilt programs; without them the script builds them in build/.
# Exit status: 0 when every message reached its messenger.
set -euo pipefail
cd "$(dirname "$0")/.."

extra=()
if [ $# -gt 0 ]; then
  [ "$1" = "--" ] || { echo "usage: $0 [-- quendle options]" >&2; exit 2; }
  shift
  extra=("$@")
fi

if [ -z "${QUENDLE_BIN:-}" ] || [ -z "${QUENDLE_BOX_BIN:-}" ] || [ -z "${QUENDLE_MESSENGER_BIN:-}" ]; then
  bash scripts/setup.sh
  cmake -S . -B build -G Ninja -DQUENDLE_BENCH=OFF >/dev/null
  cmake --build build -j "$(nproc)" --target quendle quendle-box quendle-messenger
  QUENDLE_BIN="$PWD/build/tools/quendle/quendle"
  QUENDLE_BOX_BIN="$PWD/build/tools/quendle-box/quendle-box"
  QUENDLE_MESSENGER_BIN="$PWD/build/tools/quendle-messenger/quendle-messenger"
fi

out="${QUENDLE_DEMO_DIR:-$PWD/build/demo-share}"
rm -rf "$out"
mkdir -p "$out"
pids=()
cleanup() { for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

# Only the settings given here reach the programs: everything on loopback, every port a free one.
for v in $(env | sed -n 's/^\(QUENDLE_[A-Z0-9_]*\)=.*/\1/p'); do
  case "$v" in QUENDLE_BIN|QUENDLE_BOX_BIN|QUENDLE_MESSENGER_BIN|QUENDLE_DEMO_DIR) ;; *) unset "$v" ;; esac
done
# The simulated phone: its pasteboards and its installed applications, shared by all three.
export QUENDLE_PASTEBOARDS="$out/phone/Pasteboards" QUENDLE_APPLICATIONS="$out/phone/Applications"
mkdir -p "$QUENDLE_PASTEBOARDS" "$QUENDLE_APPLICATIONS"

"$QUENDLE_MESSENGER_BIN" --as chirra --run-for 90 >"$out/chirra.log" 2>&1 & pids+=($!)
"$QUENDLE_MESSENGER_BIN" --as lumo --run-for 90 >"$out/lumo.log" 2>&1 & pids+=($!)

cp tests/platform/ui/render/goldens/rotation.png "$out/picture.png"
cat >"$out/box.txt" <<BOX
# A game's requests, once the phone has linked and shows its trackpad.
wait-connect
sleep 4
push share 2 - $out/picture.png {"title": "Lap record", "des": "1:02.4 on the coast road"}
sleep 3
push share 0 - $out/picture.png none
sleep 3
push share 1 - $out/picture.png {"title": "Lap record", "url": "http://127.0.0.1/lap"}
sleep 3
push qr 10114 0
sleep 3
push qr 10123 1
sleep 3
BOX
"$QUENDLE_BOX_BIN" --discovery-port 0 --remote-port 0 --control-port 0 --remote-display-port 0 \
  --run-for 90 --commands "$out/box.txt" >"$out/box.log" 2>&1 & pids+=($!)
line=""
for _ in $(seq 100); do
  line=$(grep -m1 -o 'discovery [0-9]* heartbeat [0-9]* remote control [0-9]* control [0-9]*' "$out/box.log" || true)
  [ -n "$line" ] && break
  sleep 0.05
done
[ -n "$line" ] || { echo "demo-share: quendle-box did not start:" >&2; cat "$out/box.log" >&2; exit 1; }
set -- $line
export QUENDLE_DISCOVERY_ADDRESS=127.255.255.255 QUENDLE_DISCOVERY_PORT="$2" \
  QUENDLE_REMOTE_CONTROL_PORT="$7" QUENDLE_CONTROL_PORT="$9"

{ for _ in 1 2 3 4 5; do printf 'swipe left\nwait 0.6\n'; done
  printf '%s\n' 'wait-for screen DeviceConnectingViewController' 'wait-for text quendle_0001' \
    'tap-box quendle_0001' 'wait-for screen TrackpadViewController' 'wait 20' 'quit'
} >"$out/phone.txt"
echo "== quendle --script $out/phone.txt"
set +e
"$QUENDLE_BIN" --data-dir "$out/phone-data" --script "$out/phone.txt" --ssid HomeNetwork --run-for 60 \
  ${extra[@]+"${extra[@]}"} >"$out/phone.log" 2>&1
status=$?
set -e
echo "== quendle ended with status $status"
sleep 1
sed "s/^/chirra | /" "$out/chirra.log"
sed "s/^/lumo   | /" "$out/lumo.log"

result=0
expect() {
  if grep -q -- "$2" "$out/$1.log"; then echo "ok: $1 got $3"; else echo "MISSING: $1 did not get $3" >&2; result=1; fi
}
expect chirra 'share: app message, scene 0, title "Lap record"' "the app message"
expect chirra "share: image, scene 1" "the timeline picture"
expect chirra "chirra://dl/scan" "the scanner link"
expect lumo "mlumo://" "the Lumo link"
expect lumo 'share kind=news to=friend title=Lap record url=http://127.0.0.1/lap' "the Lumo news share"
[ "$status" -eq 0 ] || result=1
exit "$result"
