#!/usr/bin/env bash
# The Windows builds under Wine, against the simulated display (./run windows):
#   tests/windows/wine_tests.sh LINUX_BUILD WINDOWS_BUILD [WINDOWS32_BUILD]
# LINUX_BUILD holds polesim, reg, regsvr, libPOLEDRV.so and the Linux
# com_test_host, which make the reference runs; WINDOWS_BUILD (64-bit) and
# WINDOWS32_BUILD (32-bit) each hold POLEDRV.dll, LineDisplayControl.dll,
# com_test_host.exe and host_backend_tests.exe. Everything this makes lives
# in WINDOWS_BUILD/wine: one fresh 64-bit Wine prefix that every step of
# the run shares and both bitnesses run in, a private Linux registry, the
# simulators' byte logs and each step's output.
#
# The checks run for each build in turn, with its own regsvr32 and script
# host; then both servers are registered at once, as the installer leaves
# them, and unregistered one after the other.
#
# Each check prints PASS or FAIL with its name; the exit status is 1 when
# any failed. The simulators and Wine's processes of the prefix end with
# the script.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: wine_tests.sh LINUX_BUILD WINDOWS_BUILD [WINDOWS32_BUILD]"
linux=$(cd "${1:?$usage}" && pwd)
windows=$(cd "${2:?$usage}" && pwd)
windows32=""
[ $# -lt 3 ] || windows32=$(cd "$3" && pwd)
for file in "$linux/bin/polesim" "$linux/bin/reg" "$linux/bin/regsvr" "$linux/bin/com_test_host" \
    "$linux/lib/libPOLEDRV.so"; do
  [ -e "$file" ] || { echo "wine_tests: $file is missing; build first (./run windows)" >&2; exit 1; }
done
for build in "$windows" ${windows32:+"$windows32"}; do
  for file in POLEDRV.dll LineDisplayControl.dll com_test_host.exe host_backend_tests.exe; do
    [ -e "$build/bin/$file" ] || { echo "wine_tests: $build/bin/$file is missing; build first (./run windows)" >&2; exit 1; }
  done
done
command -v wine >/dev/null || { echo "wine_tests: wine is not installed (./run windows installs it)" >&2; exit 1; }

work=$windows/wine
rm -rf "$work"
mkdir -p "$work/sim" "$work/linux-sim" "$work/linux-registry" "$work/no-sysfs" "$work/out"
export WINEPREFIX=$work/prefix
. "$here/wine_common.sh"
[ -z "$windows32" ] || need_wine32

make_prefix

# The device entries, in each view the builds read: one by reg, one by a
# file imported with the regedit of that view's bitness.
device_key='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay'
usb_device='ZT POS Pole Display'
usb_instance='HKLM\SYSTEM\CurrentControlSet\Enum\USB\Vid_1f3c&Pid_0a11\POLESIM1\Device Parameters'
# The instance key of the USB tree is one for both views: it names the port.
sys 64 reg add "$usb_instance" /v PortName /d COM5 /f >/dev/null || fail "reg add of the USB instance"
views=(64)
[ -z "$windows32" ] || views+=(32)
for view in "${views[@]}"; do
  r="/reg:$view"
  sys 64 reg add "$device_key\\KR605" /ve /d POLEDRV.POSLDisplay.1 /f $r >/dev/null &&
    sys 64 reg add "$device_key\\KR605" /v DeviceModel /d KR605 /f $r >/dev/null &&
    sys 64 reg add "$device_key\\KR605" /v Port /d COM5 /f $r >/dev/null &&
    sys 64 reg add "$device_key\\KR605" /v BaudRate /d 9600 /f $r >/dev/null ||
    fail "reg add of the device entry KR605 ($view-bit view)"
  sys 64 reg add "$device_key\\$usb_device" /ve /d POLEDRV.POSLDisplay.1 /f $r >/dev/null &&
    sys 64 reg add "$device_key\\$usb_device" /v DeviceModel /d KR412 /f $r >/dev/null ||
    fail "reg add of the device entry '$usb_device' ($view-bit view)"
done
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\ScriptDisplay]\r\n@="POLEDRV.POSLDisplay.1"\r\n"DeviceModel"="KR605"\r\n"Port"="COM5"\r\n"BaudRate"="9600"\r\n' \
  >"$work/device.reg"
for view in "${views[@]}"; do
  sys "$view" regedit /S "$(winpath "$work/device.reg")" ||
    fail "regedit import of the device entry ScriptDisplay ($view-bit regedit)"
done
if [ -n "$windows32" ]; then
  sys 64 reg query "$device_key\\ScriptDisplay" /reg:32 >"$work/out/view32.txt" 2>&1 &&
    sys 64 reg query "HKLM\\SOFTWARE\\WOW6432Node\\OLEforRetail\\ServiceOPOS\\LineDisplay\\ScriptDisplay" \
      >>"$work/out/view32.txt" 2>&1 &&
    pass "the 32-bit regedit imported the entry into the 32-bit view (WOW6432Node)" ||
    fail "the entry imported by the 32-bit regedit is not in the 32-bit view" "$work/out/view32.txt"
fi

echo "== the Linux reference runs"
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
# The display of each scenario, on Linux and under Wine alike.
control_sim=(--model KR605 --baud 9600)
usb_sim=(--model KR412)
script_sim=(--model KR605 --baud 9600 --firmware 102)
start_sim "$work/control-linux.log" "${control_sim[@]}" --com 5 --state-dir "$work/linux-sim"
"$linux/bin/com_test_host" control KR605 >"$work/out/control-linux.txt" 2>&1 ||
  fail "the Linux reference run of the control object's path" "$work/out/control-linux.txt"
start_sim "$work/usb-linux.log" "${usb_sim[@]}" --com 5 --usb-id 1f3c_0a11 --instance POLESIM1 \
  --state-dir "$work/linux-sim"
"$linux/bin/com_test_host" claim "$usb_device" >"$work/out/usb-linux.txt" 2>&1 ||
  fail "the Linux reference run of the USB search" "$work/out/usb-linux.txt"
start_sim "$work/script-linux.log" "${script_sim[@]}" --com 5 --state-dir "$work/linux-sim"
"$linux/bin/com_test_host" dispatch ScriptDisplay >"$work/out/script-linux.txt" 2>&1 ||
  fail "the Linux reference run of the script's steps" "$work/out/script-linux.txt"
stop_sim

export_registry "$work/out/registry-before.reg" || fail "regedit export before registration"

# register BITS BUILD [/u]: the bitness's own regsvr32 on the build's server.
register() {
  sys "$1" regsvr32 ${3:-} "$(winpath "$2/bin/POLEDRV.dll")"
}

# checks BITS BUILD: everything the build is held to, from registration to
# unregistration.
checks() {
  local bits=$1 build=$2 tag="$1-bit"
  echo "== $tag: registration"
  # Twice: registering again replaces the keys of the first time.
  if register "$bits" "$build" >"$work/out/$tag-regsvr32.txt" 2>&1 &&
      register "$bits" "$build" >>"$work/out/$tag-regsvr32.txt" 2>&1; then
    pass "$tag: regsvr32 POLEDRV.dll, twice"
  else
    fail "$tag: regsvr32 POLEDRV.dll" "$work/out/$tag-regsvr32.txt"
  fi

  echo "== $tag: the Windows backend of the host layer"
  start_sim "$work/$tag-backend.log" --model KR412 --state-dir "$work/sim" --link-name ttyPOLESIM6
  # A crash may leave Wine's exit status at 0: the run counts only with
  # GoogleTest's own verdict at its end.
  if POLEDRV_TEST_COM=COM6 win "$build/bin/host_backend_tests.exe" --gtest_brief=1 \
      >"$work/out/$tag-backend.txt" 2>&1 && grep -q '^\[  PASSED  \]' "$work/out/$tag-backend.txt" &&
      ! grep -q '^\[  FAILED  \]' "$work/out/$tag-backend.txt"; then
    pass "$tag: host backend tests ($(grep -o '[0-9]* tests\? from' "$work/out/$tag-backend.txt" | head -1 | cut -d' ' -f1) cases)"
  else
    fail "$tag: host backend tests" "$work/out/$tag-backend.txt"
  fi

  echo "== $tag: the control object's path: open, claim, text, marquee, character sets, release, close"
  start_sim "$work/$tag-control.log" "${control_sim[@]}" --state-dir "$work/sim" --link-name ttyPOLESIM5
  if win "$build/bin/com_test_host.exe" control KR605 >"$work/out/$tag-control.txt" 2>&1; then
    pass "$tag: com_test_host control under Wine: every step succeeded"
  else
    fail "$tag: com_test_host control under Wine" "$work/out/$tag-control.txt"
  fi
  stop_sim
  same_bytes "$tag-control" "$work/control-linux.log" "$work/$tag-control.log"
  # A pseudo-terminal has no modem lines, and Wine cannot read them: the
  # display reads as switched off there, and the control object hears it.
  if grep -q '^event 2002' "$work/out/$tag-control.txt"; then
    pass "$tag: lines unreadable under Wine: PowerState off (2002) reached the control object"
  else
    fail "$tag: no power-off event under Wine" "$work/out/$tag-control.txt"
  fi

  echo "== $tag: port discovery: the claim finds the display by its USB id"
  start_sim "$work/$tag-usb.log" "${usb_sim[@]}" --state-dir "$work/sim" --link-name ttyPOLESIM5
  if win "$build/bin/com_test_host.exe" claim "$usb_device" >"$work/out/$tag-usb.txt" 2>&1; then
    pass "$tag: claimed on COM5, found through Enum\\USB and SERIALCOMM"
  else
    fail "$tag: com_test_host claim under Wine" "$work/out/$tag-usb.txt"
  fi
  stop_sim
  same_bytes "$tag-usb" "$work/usb-linux.log" "$work/$tag-usb.log"

  echo "== $tag: the script client: cscript test.vbs"
  run_script "$bits" "$tag-script" ScriptDisplay

  echo "== $tag: presence: the claimed port leaves SERIALCOMM and comes back"
  start_sim "$work/$tag-presence.log" "${script_sim[@]}" --state-dir "$work/sim" --link-name ttyPOLESIM5
  if win "$build/bin/com_test_host.exe" presence ScriptDisplay COM5 >"$work/out/$tag-presence.txt" 2>&1; then
    pass "$tag: PowerState offline (2003) and online (2001) follow SERIALCOMM"
  else
    fail "$tag: presence under Wine" "$work/out/$tag-presence.txt"
  fi
  stop_sim
  # The text written after the port came back ("After") reached the display.
  if bytes_of "$work/$tag-presence.log" | tr '\n' ' ' | grep -q '41 66 74 65 72'; then
    pass "$tag: the port was opened again: the text after its return reached the display"
  else
    fail "$tag: nothing written after the port's return reached the display"
  fi

  echo "== $tag: unregistration"
  if register "$bits" "$build" /u >"$work/out/$tag-regsvr32-u.txt" 2>&1; then
    pass "$tag: regsvr32 /u POLEDRV.dll"
  else
    fail "$tag: regsvr32 /u POLEDRV.dll" "$work/out/$tag-regsvr32-u.txt"
  fi
  if win "$build/bin/com_test_host.exe" absent >"$work/out/$tag-absent.txt" 2>&1; then
    pass "$tag: POLEDRV.POSLDisplay cannot be created after unregistration"
  else
    fail "$tag: POLEDRV.POSLDisplay after unregistration" "$work/out/$tag-absent.txt"
  fi
  same_registry "$tag: after regsvr32 /u" "$tag-after"
}

# same_registry WHAT NAME: the registry export equals the one before.
same_registry() {
  export_registry "$work/out/registry-$2.reg" || fail "$1: regedit export"
  if diff "$work/out/registry-before.reg" "$work/out/registry-$2.reg" >"$work/out/registry-$2.diff"; then
    pass "$1: the prefix's registry is as it was before registration"
  else
    fail "$1: the registry differs (< before, > after)" "$work/out/registry-$2.diff"
  fi
}

checks 64 "$windows"
[ -z "$windows32" ] || checks 32 "$windows32"

if [ -n "$windows32" ]; then
  echo "== both servers registered at once: one ProgID, one CLSID, a server in each view"
  if register 64 "$windows" >"$work/out/both-regsvr32.txt" 2>&1 &&
      register 32 "$windows32" >>"$work/out/both-regsvr32.txt" 2>&1; then
    pass "both: regsvr32 of the 64-bit and of the 32-bit POLEDRV.dll"
  else
    fail "both: regsvr32 of the two servers" "$work/out/both-regsvr32.txt"
  fi
  run_script 64 both-64-script ScriptDisplay
  run_script 32 both-32-script ScriptDisplay
  # The 64-bit server goes; the ProgIDs stay for the 32-bit one.
  register 64 "$windows" /u >"$work/out/both-regsvr32-u.txt" 2>&1 ||
    fail "both: regsvr32 /u of the 64-bit server" "$work/out/both-regsvr32-u.txt"
  if win "$windows32/bin/com_test_host.exe" present >"$work/out/both-present32.txt" 2>&1; then
    pass "both: after the 64-bit server's unregistration the 32-bit one is still created by its ProgID"
  else
    fail "both: the 32-bit server went with the 64-bit one's unregistration" "$work/out/both-present32.txt"
  fi
  if win "$windows/bin/com_test_host.exe" absent >"$work/out/both-absent64.txt" 2>&1; then
    pass "both: a 64-bit program no longer creates it"
  else
    fail "both: a 64-bit program still creates the unregistered server" "$work/out/both-absent64.txt"
  fi
  register 32 "$windows32" /u >>"$work/out/both-regsvr32-u.txt" 2>&1 ||
    fail "both: regsvr32 /u of the 32-bit server" "$work/out/both-regsvr32-u.txt"
  same_registry "both: after both are unregistered" both-after
fi

finish wine_tests
