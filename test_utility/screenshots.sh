#!/usr/bin/env bash
# POLEPROBE's pictures for the documentation, rendered under Xvfb:
#   bash test_utility/screenshots.sh BUILD_DIR OUT_DIR
# poleprobe-start.png    the dialog before a device is chosen
# poleprobe-blink.png    connected to a simulated KR412 after Blink Characters,
#                        its screen beside the dialog in both blink phases
# poleprobe-marquee.png  the same after Scrolling Text Line 1, the screen at
#                        two moments of the marquee
# poleprobe-error.png    the claim error of a device whose port is missing
# poleprobe-check.png    Check Display on a simulated KR412 whose entry has
#                        the wrong baud rate: the findings
# poleprobe-about.png    the About box
# The simulated display runs inside poleprobe_screenshot, so that its screen
# can be drawn. Everything it makes (registry, simulator state) lives in one
# temporary directory, removed at the end.
#   SCREENSHOT_FONT_DPI=144 draws them as on a screen of that font DPI.
set -euo pipefail

build=${1:?usage: screenshots.sh BUILD_DIR OUT_DIR}
out=${2:?usage: screenshots.sh BUILD_DIR OUT_DIR}
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
bin=$build/bin
lib=$build/lib
for tool in regsvr reg poleprobe_screenshot serialports; do
  [ -x "$bin/$tool" ] || { echo "screenshots: $bin/$tool is missing; build first (./run build)" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (./run deps)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/poleprobe-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT

export POLEDRV_REGISTRY=$work/registry
export TMPDIR=$work/tmp
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$POLEDRV_REGISTRY" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"

keys="HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay"
com=7
while "$bin/serialports" list | grep -q "^COM$com "; do com=$((com + 1)); done
missing=$((com + 1))
while "$bin/serialports" list | grep -q "^COM$missing "; do missing=$((missing + 1)); done

"$bin/regsvr" "$lib/libPOLEDRV.so" >/dev/null
device() {  # device NAME PORT [BAUD]
  "$bin/reg" add "$keys\\$1" --data POLEDRV.POSLDisplay.1 >/dev/null
  for pair in DeviceModel=KR412 Port=$2 BaudRate=${3:-9600}; do
    "$bin/reg" add "$keys\\$1" --value "${pair%%=*}" --data "${pair#*=}" >/dev/null
  done
}
device KR412 "COM$com"
device ZTBackOffice "COM$missing"
device Lane2 "COM$com" 19200

# The desktop's settings must not change the picture; the font DPI may, on purpose.
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" QT_AUTO_SCREEN_SCALE_FACTOR=0
[ -z "${SCREENSHOT_FONT_DPI:-}" ] || export QT_FONT_DPI=$SCREENSHOT_FONT_DPI
shot() {  # shot NAME SCENE [DEVICE [simulated]]
  local args=(--file "$out/poleprobe-$1.png" --scene "$2")
  [ -z "${3:-}" ] || args+=(--device "$3")
  [ -z "${4:-}" ] || args+=(--simulate "$com" --model KR412)
  xvfb-run -a -s "-screen 0 1280x800x24" "$bin/poleprobe_screenshot" "${args[@]}"
  echo "$out/poleprobe-$1.png"
}
shot start start
shot blink blink KR412 simulated
shot marquee marquee KR412 simulated
shot error error ZTBackOffice
shot check check Lane2 simulated
shot about about
