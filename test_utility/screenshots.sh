#!/usr/bin/env bash
# POLEPROBE's pictures for the documentation, rendered under Xvfb:
#   bash test_utility/screenshots.sh BUILD_DIR OUT_DIR
# poleprobe-start.png    the dialog before a device is chosen
# poleprobe-blink.png    connected to a simulated KR412, after Blink Characters
# poleprobe-marquee.png  the same after Scrolling Text Line 1
# poleprobe-error.png    the claim error of a device whose port is missing
# poleprobe-about.png    the About box
# Everything it makes (registry, simulator state) lives in one temporary
# directory, removed at the end, and no process it starts outlives it.
set -euo pipefail

build=${1:?usage: screenshots.sh BUILD_DIR OUT_DIR}
out=${2:?usage: screenshots.sh BUILD_DIR OUT_DIR}
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
bin=$build/bin
lib=$build/lib
for tool in regsvr reg polesim poleprobe serialports; do
  [ -x "$bin/$tool" ] || { echo "screenshots: $bin/$tool is missing; build first (./run build)" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (./run deps)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/poleprobe-shots.XXXXXX")
sim_pid=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  { exec {sim_in}>&-; } 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.2; done
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export POLEDRV_REGISTRY=$work/registry
export TMPDIR=$work/tmp
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$POLEDRV_REGISTRY" "$TMPDIR" "$work/sim"
mkdir -m 700 "$XDG_RUNTIME_DIR"

keys="HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay"
com=7
while "$bin/serialports" list | grep -q "^COM$com "; do com=$((com + 1)); done
missing=$((com + 1))
while "$bin/serialports" list | grep -q "^COM$missing "; do missing=$((missing + 1)); done

"$bin/regsvr" "$lib/libPOLEDRV.so" >/dev/null
device() {  # device NAME PORT
  "$bin/reg" add "$keys\\$1" --data POLEDRV.POSLDisplay.1 >/dev/null
  for pair in DeviceModel=KR412 Port=$2 BaudRate=9600; do
    "$bin/reg" add "$keys\\$1" --value "${pair%%=*}" --data "${pair#*=}" >/dev/null
  done
}
device KR412 "COM$com"
device ZTBackOffice "COM$missing"

mkfifo "$work/sim.in"
"$bin/polesim" --model KR412 --size 2x20 --com "$com" --state-dir "$work/sim" \
  <"$work/sim.in" >"$work/sim.out" &
sim_pid=$!
exec {sim_in}>"$work/sim.in"
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
grep -q "^COM$com " "$work/sim.out" || { echo "screenshots: the simulator did not start" >&2; exit 1; }

shot() {  # shot NAME SCENE [DEVICE]
  local args=(--screenshot "$out/poleprobe-$1.png" --scene "$2")
  [ -z "${3:-}" ] || args+=(--device "$3")
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$bin/poleprobe" "${args[@]}"
  echo "$out/poleprobe-$1.png"
}
shot start start
shot blink blink KR412
shot marquee marquee KR412
shot error error ZTBackOffice
shot about about
