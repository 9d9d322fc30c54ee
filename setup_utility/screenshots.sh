#!/usr/bin/env bash
# Renders POLECFG's main dialog and its About box under a virtual X server,
# as a person would see them, into OUT_DIR (polecfg.png, polecfg-about.png).
# A private registry with two device entries and two serial ports keeps the
# machine's own registry out of the picture.
#   bash setup_utility/screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
mkdir -p "${2:?OUT_DIR}"
out=$(cd "$2" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export POLEDRV_REGISTRY="$work/registry" POLEDRV_SYSFS_ROOT="$work/sys" XDG_RUNTIME_DIR="$work"
mkdir -p "$POLEDRV_REGISTRY" "$POLEDRV_SYSFS_ROOT"
reg="$build/bin/reg"
for name in FrontCounter Register2; do
  "$reg" add "HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\$name" >/dev/null
done
for n in 1 3; do
  "$reg" add "HKLM\\SYSTEM\\CurrentControlSet\\Control\\SerialPorts\\COM$n" --value Device --data /dev/null >/dev/null
done

# The desktop's settings must not change the picture.
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" QT_AUTO_SCREEN_SCALE_FACTOR=0
xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" \
  "$build/bin/polecfg_screenshot" --dialog "$out/polecfg.png" --about "$out/polecfg-about.png"
echo "polecfg: pictures in $out"
