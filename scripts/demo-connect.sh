#!/usr/bin/env bash
# The connection road as a user walks it, two programs on loopback: quendle-box serves a box and
# plays a command file, quendle plays a script with expectations and saves a picture per screen.
#
#   1. road: the phone on its home network pages through the tutorial, the connecting screen searches
#      and lists the box, a tap on its row links it and the trackpad shows. The box's game wants the
#      joystick pad, which needs the phone on the box's own access point: the guide asks for it, the
#      phone joins quendle_0001, links again by itself and shows the joystick pad, in landscape, whose
#      buttons, stick and ABXY pad the script plays; a film brings the mirror page (landscape too),
#      the box's home screen the trackpad. Then the box falls silent: "已与游戏机断开连接",
#      and "重新连接" links the same box again.
#   2. full: a box whose eight seats are taken: "接入设备已达上限(8个)，你暂时无法接入", then the
#      logout screen.
#
#   scripts/demo-connect.sh [road|full]... [-- quendle options, e.g. --print-tree]
# Pictures and logs go to $QUENDLE_DEMO_DIR (default build/demo-connect). QUENDLE_BIN and
# QUENDLE_BOX_BIN name prebuilt programs (the program test passes its own); without them the
# script builds both in build/. Exit status: 0 when every expectation held.
set -euo pipefail
cd "$(dirname "$0")/.."

legs=()
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    road|full) legs+=("$1") ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [road|full]... [-- quendle options]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#legs[@]} -gt 0 ] || legs=(road full)

if [ -z "${QUENDLE_BIN:-}" ] || [ -z "${QUENDLE_BOX_BIN:-}" ]; then
  bash scripts/setup.sh
  cmake -S . -B build -G Ninja -DQUENDLE_BENCH=OFF >/dev/null
  cmake --build build -j "$(nproc)" --target quendle quendle-box
  QUENDLE_BIN="$PWD/build/tools/quendle/quendle"
  QUENDLE_BOX_BIN="$PWD/build/tools/quendle-box/quendle-box"
fi

out="${QUENDLE_DEMO_DIR:-$PWD/build/demo-connect}"
rm -rf "$out"
mkdir -p "$out"
data="$out/phone-data"  # one phone for every leg: the tutorial once, the box it used last remembered
box_pid=""
cleanup() { [ -n "$box_pid" ] && kill "$box_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

# Only the settings given here reach the programs: everything on loopback, every port a free one.
unset_settings() { for v in $(env | sed -n 's/^\(QUENDLE_[A-Z0-9_]*\)=.*/\1/p'); do
  case "$v" in QUENDLE_BIN|QUENDLE_BOX_BIN|QUENDLE_DEMO_DIR) ;; *) unset "$v" ;; esac; done; }
unset_settings

# Starts quendle-box with the given options; sets the environment that points quendle at it.
start_box() {
  local log="$1"; shift
  "$QUENDLE_BOX_BIN" --discovery-port 0 --remote-port 0 --control-port 0 --remote-display-port 0 \
    --run-for 120 "$@" >"$log" 2>&1 &
  box_pid=$!
  local line=""
  for _ in $(seq 100); do
    line=$(grep -m1 -o 'discovery [0-9]* heartbeat [0-9]* remote control [0-9]* control [0-9]*' "$log" || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "demo-connect: quendle-box did not start:" >&2; cat "$log" >&2; exit 1; }
  set -- $line
  export QUENDLE_DISCOVERY_ADDRESS=127.255.255.255 QUENDLE_DISCOVERY_PORT="$2" \
    QUENDLE_REMOTE_CONTROL_PORT="$7" QUENDLE_CONTROL_PORT="$9"
  # The mirrored page's heartbeats go to this box's listener. The box sends no picture, so the
  # phone's stream socket takes any free port, not the fixed one another program may hold.
  local display
  display=$(grep -m1 -o 'remote display: listening on 127\.0\.0\.1:[0-9]*' "$log" || true)
  if [ -n "$display" ]; then export QUENDLE_REMOTE_DISPLAY_HEARTBEAT_PORT="${display##*:}"; fi
  export QUENDLE_STREAM_PORT=0
}

stop_box() { kill "$box_pid" 2>/dev/null || true; wait "$box_pid" 2>/dev/null || true; box_pid=""; }

# Runs quendle with a script; prints its lines marked with the leg's name; fails when it fails.
run_phone() {
  local leg="$1" script="$2"; shift 2
  echo "== $leg: quendle --script $script"
  local status=0
  set +e
  "$QUENDLE_BIN" --data-dir "$data" --script "$script" --screenshot "$out/$leg" --run-for 150 \
    "$@" ${extra[@]+"${extra[@]}"} 2>&1 | tee "$out/$leg-phone.log" | sed -u "s/^/$leg | /"
  status=${PIPESTATUS[0]}
  set -e
  echo "== $leg: quendle ended with status $status (pictures in $out/$leg)"
  return "$status"
}

# The tutorial's pages on the first launch; later launches ignore the swipes.
tutorial() { for _ in 1 2 3 4; do printf 'swipe left\nwait 0.6\n'; done; printf 'swipe left\n'; }

road() {
  cat >"$out/road-box.txt" <<'EOF'
# The box's side of the road: its games come and go once the phone is linked.
network wifi
wait-connect
sleep 3
app 201 com.quendle.racer 2 0
# The racing game stays until the phone has played its pad: the shoulder buttons, the stick and one
# ABXY button, each pressed and released.
wait-keys 8
sleep 1
app 202 com.quendle.cinema 1 0
# The film stays until the phone, past the mirrored page's first-use prompt, has touched its picture.
wait-touches 1
app 203 com.quendle.launcher 0 0
sleep 6
silent on
sleep 14
silent off
EOF
  { tutorial; cat <<'EOF'
wait-for screen DeviceConnectingViewController
# The box is listed: a tap on its row links it.
wait-for text quendle_0001
screenshot
tap-box quendle_0001
wait-for screen TrackpadViewController
screenshot
# The racing game wants the joystick pad: the guide asks for the box's own access point.
wait-for screen DeviceConnectingViewController
wait-for text quendle_0001
screenshot
ssid quendle_0001
wait-for screen JoystickPadViewController
# The pad is landscape only: the interface turns as it slides in. The picture once it rests.
wait 1
screenshot
# The shoulder buttons, the stick pushed right and back, and two fingers on the ABXY pad (it
# takes one finger at a time: one button). Points in the turned interface (667x375).
tap #LT
tap #RB
drag 120 255 190 255 0.5
two-finger-tap 547 205 597 255 0.2
# A film: the mirrored screen, landscape as well, with its first-use prompt. Once the prompt is
# answered, a tap on the picture reaches the box, which then ends the film.
wait-for screen RemoteDisplayViewController
wait-for text 我知道了
wait 1
screenshot
tap 我知道了
wait 1
tap-at 333.5 187.5
# The box's home screen: the trackpad again.
wait-for screen TrackpadViewController
wait 0.5
expect screen TrackpadViewController
# The box falls silent: the link is lost; "重新连接" links the same box again.
wait 6
wait-for alert 已与游戏机断开连接
screenshot
wait 4
tap 重新连接
wait-for screen DeviceConnectingViewController
wait-for screen TrackpadViewController
screenshot
quit
EOF
  } >"$out/road-phone.txt"
  start_box "$out/road-box.log" --commands "$out/road-box.txt"
  local status=0
  run_phone road "$out/road-phone.txt" --ssid HomeNetwork || status=$?
  stop_box
  sed "s/^/road box | /" "$out/road-box.log" | grep -v "keep-alive\|heartbeat seq" || true
  return "$status"
}

full() {
  { tutorial; cat <<'EOF'
# Every seat of the box is taken: the ninth phone is told so, then logs out. After the road the
# phone links the box it used last by itself; a new phone taps its row.
tap-box
wait-for alert 接入设备已达上限(8个)，你暂时无法接入
screenshot
tap 我知道了
wait-for screen LogoutViewController
screenshot
quit
EOF
  } >"$out/full-phone.txt"
  start_box "$out/full-box.log" --seats 8
  local status=0
  run_phone full "$out/full-phone.txt" --ssid HomeNetwork || status=$?
  stop_box
  return "$status"
}

result=0
for leg in "${legs[@]}"; do
  "$leg" || result=$?
done
exit "$result"
