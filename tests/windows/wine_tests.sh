#!/usr/bin/env bash
# The Windows build under Wine, against the simulated display (./run windows):
#   tests/windows/wine_tests.sh LINUX_BUILD WINDOWS_BUILD
# LINUX_BUILD holds polesim, reg, regsvr, libPOLEDRV.so and the Linux
# com_test_host, which make the reference runs; WINDOWS_BUILD holds
# POLEDRV.dll, LineDisplayControl.dll, com_test_host.exe and
# host_backend_tests.exe. Everything this makes lives in WINDOWS_BUILD/wine:
# a fresh Wine prefix that every step of the run shares, a private Linux
# registry, the simulators' byte logs and each step's output.
#
# Each check prints PASS or FAIL with its name; the exit status is 1 when
# any failed. The simulators and Wine's processes of the prefix end with
# the script.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "${1:?usage: wine_tests.sh LINUX_BUILD WINDOWS_BUILD}" && pwd)
windows=$(cd "${2:?usage: wine_tests.sh LINUX_BUILD WINDOWS_BUILD}" && pwd)
for file in "$linux/bin/polesim" "$linux/bin/reg" "$linux/bin/regsvr" "$linux/bin/com_test_host" \
    "$linux/lib/libPOLEDRV.so" "$windows/bin/POLEDRV.dll" "$windows/bin/LineDisplayControl.dll" \
    "$windows/bin/com_test_host.exe" "$windows/bin/host_backend_tests.exe"; do
  [ -e "$file" ] || { echo "wine_tests: $file is missing; build first (./run windows)" >&2; exit 1; }
done
# The 64-bit loader, named: once wine32 is installed too, the plain launcher
# takes the 32-bit one, whose reg, regedit, regsvr32 and cscript see the
# 32-bit view of the registry and cannot load a 64-bit server.
wine64=/usr/lib/wine/wine64
export WINELOADER=$wine64
[ -x "$wine64" ] || { echo "wine_tests: $wine64 is missing: install wine64 (./run windows installs it)" >&2; exit 1; }

work=$windows/wine
rm -rf "$work"
mkdir -p "$work/sim" "$work/linux-sim" "$work/linux-registry" "$work/no-sysfs" "$work/out"

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# No screen: nothing here shows a window, and the prefix stays the same
# whether the machine has a display or not.
unset DISPLAY WAYLAND_DISPLAY
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The reference runs use a private registry and see no hardware ports.
export POLEDRV_REGISTRY=$work/linux-registry
export POLEDRV_SYSFS_ROOT=$work/no-sysfs

# Bounds for what may hang: creating the prefix, one Wine program, a
# simulator's start and end.
boot_timeout=300
run_timeout=180
sim_start_timeout=20

failures=0
pass() { echo "PASS  $1"; }
fail() {
  echo "FAIL  $1"
  [ $# -lt 2 ] || sed 's/^/      /' "$2" | tail -40
  failures=$((failures + 1))
}

sim_pid=""
sim_in=""
stop_sim() {
  [ -n "$sim_pid" ] || return 0
  { echo quit >&"$sim_in"; } 2>/dev/null || true
  exec {sim_in}>&-
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}
cleanup() {
  stop_sim
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# start_sim LOG POLESIM_ARGS...: one simulated display, logging every byte it
# receives to LOG; waits for its first line (the port is there).
start_sim() {
  local log=$1
  shift
  stop_sim
  rm -f "$work/sim.in"
  mkfifo "$work/sim.in"
  "$linux/bin/polesim" --log "$log" "$@" <"$work/sim.in" >"$log.out" 2>&1 &
  sim_pid=$!
  exec {sim_in}>"$work/sim.in"
  for _ in $(seq $((sim_start_timeout * 10))); do
    [ -s "$log.out" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "wine_tests: the simulator did not start: $(cat "$log.out")" >&2
  return 1
}

# The bytes of a simulator log, one hex byte a line, without the times.
bytes_of() { awk '{ print $NF }' "$1"; }

# same_bytes NAME LINUX_LOG WINE_LOG
same_bytes() {
  if [ ! -s "$2" ]; then
    fail "$1: the display received nothing on Linux"
  elif diff <(bytes_of "$2") <(bytes_of "$3") >"$work/out/$1.diff"; then
    pass "$1: the display received the same $(wc -l <"$2") bytes as on Linux"
  else
    fail "$1: the bytes differ from the Linux run (< Linux, > Wine)" "$work/out/$1.diff"
  fi
}

win() { timeout "$run_timeout" "$wine64" "$@"; }
# The Windows form of a path (drive Z: is the root in a new prefix): Windows
# programs take a leading slash for a switch.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A registry export of the prefix without HKLM\HARDWARE, which the system
# rebuilds at every start and the presence check edits on purpose, and
# without the display adapters Wine enters each time a program looks for a
# screen (there is none here).
export_registry() {
  win regedit /E "$(winpath "$work/export.reg")" || return 1
  iconv -f UTF-16LE -t UTF-8 "$work/export.reg" | tr -d '\r' |
    awk '/^\[/ { skip = index($0, "[HKEY_LOCAL_MACHINE\\HARDWARE") == 1 ||
                     index($0, "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video") == 1 }
         !skip' >"$1"
}

echo "== Wine prefix in $WINEPREFIX"
if ! timeout "$boot_timeout" "$wine64" wineboot -i >"$work/out/wineboot.txt" 2>&1; then
  fail "the Wine prefix could not be made" "$work/out/wineboot.txt"
  exit 1
fi
# COM5 and COM6 of the prefix are the simulators' device links. Wine enters
# them in SERIALCOMM and in dosdevices when its server starts.
for n in 5 6; do
  win reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$work/sim/ttyPOLESIM$n" /f >/dev/null
done
wineserver -k
wineserver -w
# One server for the whole run: every Wine program starts in a second then.
wineserver -p >"$work/out/wineserver.txt" 2>&1
# (Never into a pipe: the services the first program starts keep its output open.)
win reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >"$work/out/serialcomm.txt" 2>&1
if tr -d '\r' <"$work/out/serialcomm.txt" | grep -q 'COM5$' && [ -L "$WINEPREFIX/dosdevices/com5" ]; then
  pass "COM5 of the prefix leads to the simulator's link"
else
  fail "COM5 is not set up in the prefix" "$work/out/serialcomm.txt"
fi

# The device entries: one by reg, one by a file imported with regedit.
device_key='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay'
win reg add "$device_key\\KR605" /ve /d POLEDRV.POSLDisplay.1 /f >/dev/null &&
  win reg add "$device_key\\KR605" /v DeviceModel /d KR605 /f >/dev/null &&
  win reg add "$device_key\\KR605" /v Port /d COM5 /f >/dev/null &&
  win reg add "$device_key\\KR605" /v BaudRate /d 9600 /f >/dev/null ||
  fail "reg add of the device entry KR605"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\ScriptDisplay]\r\n@="POLEDRV.POSLDisplay.1"\r\n"DeviceModel"="KR605"\r\n"Port"="COM5"\r\n"BaudRate"="9600"\r\n' \
  >"$work/device.reg"
win regedit /S "$(winpath "$work/device.reg")" || fail "regedit import of the device entry ScriptDisplay"

# A display that the claim finds by its USB id: the edition's device name
# asks for the search, the instance key of the USB tree names its port.
usb_device='ZT POS Pole Display'
usb_instance='HKLM\SYSTEM\CurrentControlSet\Enum\USB\Vid_1f3c&Pid_0a11\POLESIM1\Device Parameters'
win reg add "$usb_instance" /v PortName /d COM5 /f >/dev/null &&
  win reg add "$device_key\\$usb_device" /ve /d POLEDRV.POSLDisplay.1 /f >/dev/null &&
  win reg add "$device_key\\$usb_device" /v DeviceModel /d KR412 /f >/dev/null ||
  fail "reg add of the USB instance and the device entry '$usb_device'"

# The same entries in the reference runs' registry.
"$linux/bin/regsvr" "$linux/lib/libPOLEDRV.so" >/dev/null
for device in KR605 ScriptDisplay; do
  key="HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\$device"
  "$linux/bin/reg" add "$key" --data POLEDRV.POSLDisplay.1 >/dev/null
  for pair in DeviceModel=KR605 Port=COM5 BaudRate=9600; do
    "$linux/bin/reg" add "$key" --value "${pair%%=*}" --data "${pair#*=}" >/dev/null
  done
done
key="HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\$usb_device"
"$linux/bin/reg" add "$key" --data POLEDRV.POSLDisplay.1 >/dev/null
"$linux/bin/reg" add "$key" --value DeviceModel --data KR412 >/dev/null

echo "== registration"
# Wine's script host registers its own type library the first time it
# runs: it runs once before the registry is taken, so that what it leaves
# is no difference of ours.
printf 'WScript.Quit 0\r\n' >"$work/empty.vbs"
(cd "$work" && win cscript //nologo empty.vbs) >"$work/out/empty-script.txt" 2>&1
export_registry "$work/out/registry-before.reg" || fail "regedit export before registration"
server=$(winpath "$windows/bin/POLEDRV.dll")
# Twice: registering again replaces the keys of the first time.
if win regsvr32 "$server" >"$work/out/regsvr32.txt" 2>&1 &&
    win regsvr32 "$server" >>"$work/out/regsvr32.txt" 2>&1; then
  pass "regsvr32 POLEDRV.dll, twice"
else
  fail "regsvr32 POLEDRV.dll" "$work/out/regsvr32.txt"
fi

echo "== the Windows backend of the host layer"
start_sim "$work/backend.log" --model KR412 --state-dir "$work/sim" --link-name ttyPOLESIM6
# A crash may leave Wine's exit status at 0: the run counts only with
# GoogleTest's own verdict at its end.
if POLEDRV_TEST_COM=COM6 win "$windows/bin/host_backend_tests.exe" --gtest_brief=1 \
    >"$work/out/backend.txt" 2>&1 && grep -q '^\[  PASSED  \]' "$work/out/backend.txt" &&
    ! grep -q '^\[  FAILED  \]' "$work/out/backend.txt"; then
  pass "host backend tests ($(grep -o '[0-9]* tests\? from' "$work/out/backend.txt" | head -1 | cut -d' ' -f1) cases)"
else
  fail "host backend tests" "$work/out/backend.txt"
fi

echo "== the control object's path: open, claim, text, marquee, character sets, release, close"
start_sim "$work/control-linux.log" --model KR605 --baud 9600 --com 5 --state-dir "$work/linux-sim"
"$linux/bin/com_test_host" control KR605 >"$work/out/control-linux.txt" 2>&1 ||
  fail "the Linux reference run" "$work/out/control-linux.txt"
start_sim "$work/control-wine.log" --model KR605 --baud 9600 --state-dir "$work/sim" --link-name ttyPOLESIM5
if win "$windows/bin/com_test_host.exe" control KR605 >"$work/out/control-wine.txt" 2>&1; then
  pass "com_test_host control under Wine: every step succeeded"
else
  fail "com_test_host control under Wine" "$work/out/control-wine.txt"
fi
stop_sim
same_bytes control "$work/control-linux.log" "$work/control-wine.log"
# A pseudo-terminal has no modem lines, and Wine cannot read them: the
# display reads as switched off there, and the control object hears it.
if grep -q '^event 2002' "$work/out/control-wine.txt"; then
  pass "lines unreadable under Wine: PowerState off (2002) reached the control object"
else
  fail "no power-off event under Wine" "$work/out/control-wine.txt"
fi

echo "== port discovery: the claim finds the display by its USB id"
start_sim "$work/usb-linux.log" --model KR412 --com 5 --usb-id 1f3c_0a11 --instance POLESIM1 \
  --state-dir "$work/linux-sim"
"$linux/bin/com_test_host" claim "$usb_device" >"$work/out/usb-linux.txt" 2>&1 ||
  fail "the Linux reference run of the USB search" "$work/out/usb-linux.txt"
start_sim "$work/usb-wine.log" --model KR412 --state-dir "$work/sim" --link-name ttyPOLESIM5
if win "$windows/bin/com_test_host.exe" claim "$usb_device" >"$work/out/usb-wine.txt" 2>&1; then
  pass "claimed on COM5, found through Enum\\USB and SERIALCOMM"
else
  fail "com_test_host claim under Wine" "$work/out/usb-wine.txt"
fi
stop_sim
same_bytes usb "$work/usb-linux.log" "$work/usb-wine.log"

echo "== the script client: wine cscript test.vbs"
start_sim "$work/script-linux.log" --model KR605 --baud 9600 --firmware 102 --com 5 --state-dir "$work/linux-sim"
"$linux/bin/com_test_host" dispatch ScriptDisplay >"$work/out/script-linux.txt" 2>&1 ||
  fail "the Linux reference run of the script's steps" "$work/out/script-linux.txt"
start_sim "$work/script-wine.log" --model KR605 --baud 9600 --firmware 102 --state-dir "$work/sim" --link-name ttyPOLESIM5
cp "$here/test.vbs" "$work/test.vbs"
(cd "$work" && win cscript //nologo test.vbs ScriptDisplay) >"$work/out/script-wine.txt" 2>&1
status=$?
if [ "$status" -eq 0 ] && grep -q '^script finished' "$work/out/script-wine.txt"; then
  pass "test.vbs under Wine's script host: every step succeeded"
else
  fail "test.vbs under Wine's script host (status $status)" "$work/out/script-wine.txt"
fi
stop_sim
same_bytes script "$work/script-linux.log" "$work/script-wine.log"

echo "== presence: the claimed port leaves SERIALCOMM and comes back"
start_sim "$work/presence.log" --model KR605 --baud 9600 --firmware 102 --state-dir "$work/sim" --link-name ttyPOLESIM5
if win "$windows/bin/com_test_host.exe" presence ScriptDisplay COM5 >"$work/out/presence.txt" 2>&1; then
  pass "PowerState offline (2003) and online (2001) follow SERIALCOMM"
else
  fail "presence under Wine" "$work/out/presence.txt"
fi
stop_sim
# The text written after the port came back ("After") reached the display.
if bytes_of "$work/presence.log" | tr '\n' ' ' | grep -q '41 66 74 65 72'; then
  pass "the port was opened again: the text after its return reached the display"
else
  fail "nothing written after the port's return reached the display"
fi

echo "== unregistration"
if win regsvr32 /u "$server" >"$work/out/regsvr32-u.txt" 2>&1; then
  pass "regsvr32 /u POLEDRV.dll"
else
  fail "regsvr32 /u POLEDRV.dll" "$work/out/regsvr32-u.txt"
fi
if win "$windows/bin/com_test_host.exe" absent >"$work/out/absent.txt" 2>&1; then
  pass "POLEDRV.POSLDisplay cannot be created after unregistration"
else
  fail "POLEDRV.POSLDisplay after unregistration" "$work/out/absent.txt"
fi
export_registry "$work/out/registry-after.reg" || fail "regedit export after unregistration"
if diff "$work/out/registry-before.reg" "$work/out/registry-after.reg" >"$work/out/registry.diff"; then
  pass "the prefix's registry is as it was before registration"
else
  fail "the registry differs after regsvr32 /u (< before, > after)" "$work/out/registry.diff"
fi

echo
if [ "$failures" -eq 0 ]; then
  echo "wine_tests: all checks passed (outputs in $work/out)"
else
  echo "wine_tests: $failures check(s) failed (outputs in $work/out)"
  exit 1
fi
