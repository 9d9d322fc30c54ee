#!/usr/bin/env bash
# The Windows builds under Wine, against the simulated display (./run windows):
#   tests/windows/wine_tests.sh LINUX_BUILD WINDOWS_BUILD [WINDOWS32_BUILD]
# LINUX_BUILD holds polesim, reg, regsvr, libPOLEDRV.so and the Linux
# com_test_host, polecfg and poledisplay, which make the reference runs;
# WINDOWS_BUILD (64-bit) and WINDOWS32_BUILD (32-bit) each hold POLEDRV.dll,
# LineDisplayControl.dll, com_test_host.exe, host_backend_tests.exe,
# polecfg.exe and poledisplay.exe. Everything this makes lives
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
    "$linux/bin/polecfg" "$linux/bin/poledisplay" "$linux/lib/libPOLEDRV.so"; do
  [ -e "$file" ] || { echo "wine_tests: $file is missing; build first (./run windows)" >&2; exit 1; }
done
for build in "$windows" ${windows32:+"$windows32"}; do
  for file in POLEDRV.dll LineDisplayControl.dll com_test_host.exe host_backend_tests.exe polecfg.exe \
      poledisplay.exe; do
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
# The check's display: a firmware that does not drive DSR and CTS, which a
# pseudo-terminal under Wine cannot carry, so that the display is online
# while its port is there, as a powered display is.
check_sim=(--model KR605 --baud 9600 --firmware 102)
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
# The technician's check of a display that works, with the entry as
# polecfg writes it.
start_sim "$work/check-linux.log" "${check_sim[@]}" --com 5 --state-dir "$work/linux-sim"
{ "$linux/bin/polecfg" setup --name Check --model KR605 --port COM5 --baud 9600 &&
    "$linux/bin/poledisplay" check Check; } >"$work/out/check-linux.txt" 2>&1 ||
  fail "the Linux reference run of poledisplay check" "$work/out/check-linux.txt"
stop_sim

export_registry "$work/out/registry-before.reg" || fail "regedit export before registration"

# register BITS BUILD [/u]: the bitness's own regsvr32 on the build's server.
register() {
  sys "$1" regsvr32 ${3:-} "$(winpath "$2/bin/POLEDRV.dll")"
}

# says TAG FILE LINE...: the check's output holds each line as given
# (Windows ends its lines with CR LF; the lines are compared without).
says() {
  local tag=$1 file=$2 line missing=()
  shift 2
  for line in "$@"; do
    tr -d '\r' <"$file" | grep -qF -- "$line" || missing+=("$line")
  done
  if ((${#missing[@]})); then
    fail "$tag: the check's output lacks: ${missing[*]}" "$file"
    return 1
  fi
}

# json_holds TAG FILE EXPRESSION: FILE is one JSON object j for which the
# Python EXPRESSION holds.
json_holds() {
  if python3 -c 'import json, sys; j = json.load(sys.stdin); sys.exit(0 if eval(sys.argv[1]) else 1)' "$3" \
      <"$2" >"$work/out/$1.json-error" 2>&1; then
    pass "$1: --json is one JSON object, and $3"
  else
    echo "(the JSON: $(cat "$2"))" >>"$work/out/$1.json-error"
    fail "$1: --json: not one JSON object, or not $3" "$work/out/$1.json-error"
  fi
}

# expect_check WHAT STATUS OUT ARGS... -- LINE...: poledisplay.exe check
# ARGS, with its output in OUT, ends with STATUS and says each LINE; with
# --no-pattern it shows no pattern.
expect_check() {
  local what=$1 want=$2 out=$3 args=() status
  shift 3
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  win "$build/bin/poledisplay.exe" check "${args[@]}" >"$out" 2>&1
  status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$tag: $what: exit $status, not $want" "$out"
  elif [[ " ${args[*]} " == *" --no-pattern "* ]] && tr -d '\r' <"$out" | grep -q '^ok *pattern:'; then
    fail "$tag: $what: a pattern was shown despite --no-pattern" "$out"
  elif says "$tag" "$out" "$@"; then
    pass "$tag: $what: exit $want, in those words"
  fi
}

# check_display BITS BUILD: poledisplay.exe check on the simulated display:
# one that works (the same bytes as the Linux check), the wrong line speed
# and the polecfg.exe line that mends it, a port without modem lines, a
# port that is not there; --text and --json. The entry is polecfg.exe's,
# deleted again at the end.
check_display() {
  local bits=$1 build=$2 tag="$1-bit check" out=$work/out/$1-check
  echo "== $tag: poledisplay.exe check"
  start_sim "$work/$bits-check.log" "${check_sim[@]}" --state-dir "$work/sim" --link-name ttyPOLESIM5
  win "$build/bin/polecfg.exe" setup --name Check --model KR605 --port COM5 --baud 9600 \
    >"$out-setup.txt" 2>&1 || fail "$tag: polecfg.exe setup of the entry" "$out-setup.txt"
  expect_check "a display that works" 0 "$out-works.txt" Check -- \
    "ok      entry: device entry Check: model KR605 on COM5 at 9600 baud" \
    'ok      port: COM5 is \Device\Serial4: it is there, this user may read and write it, no other program holds it' \
    "ok      identification: the display answered the identification at 9600 baud: KR605, firmware 102" \
    "ok      power: powered, as far as a port without modem lines tells: COM5 gives none to read (DSR, CTS)" \
    "note    characters: code page 437 in force cannot show € of the test line \"€ äöü ñ é\": this display's code page 1252" \
    "ok      pattern: a test pattern is on the display: 4 rows of 32 columns" \
    "result: the display works: it answered at its configured speed and is powered (exit 0)"
  stop_sim
  same_bytes "$bits-check" "$work/check-linux.log" "$work/$bits-check.log"

  # The shop's own characters, from Windows' wide command line.
  start_sim "$work/$bits-check-text.log" "${check_sim[@]}" --state-dir "$work/sim" --link-name ttyPOLESIM5
  expect_check "--text with letters beyond ASCII" 0 "$out-text.txt" Check --text "Café £" --no-pattern -- \
    'ok      characters: code page 437 in force shows the test line "Café £"'
  stop_sim

  # The display runs at 19200 baud, the entry says 9600.
  start_sim "$work/$bits-check-speed.log" "${check_sim[@]/9600/19200}" --state-dir "$work/sim" --link-name ttyPOLESIM5
  local mend='polecfg setup --name Check --baud 19200'
  expect_check "the wrong line speed" 1 "$out-speed.txt" Check -- \
    "problem identification: the display did not answer the identification at 9600 baud" \
    "problem speed: the display answers at 19200 baud, not at the entry's 9600: run \`$mend\`" \
    "problem power: not known: COM5 gives no modem lines (DSR, CTS) to read, so the driver reports the display as switched off (PowerState 2002) to applications; it answers at 19200 baud, so it is on"
  win "$build/bin/poledisplay.exe" check Check --json >"$out-speed.json" 2>"$out-speed.err"
  json_holds "$bits-check-speed" "$out-speed.json" \
    'j["exitCode"] == 1 and j["identification"]["answeringSpeed"] == 19200 and j["port"]["linesUnknown"]'
  # The line as printed, run with polecfg.exe.
  local printed
  printed=$(tr -d '\r' <"$out-speed.txt" | sed -n 's/.*run `\(polecfg setup [^`]*\)`.*/\1/p')
  if [ "$printed" = "$mend" ] && win "$build/bin/polecfg.exe" ${printed#polecfg } >"$out-mend.txt" 2>&1; then
    win "$build/bin/poledisplay.exe" check Check --no-pattern --json >"$out-mended.json" 2>&1
    json_holds "$bits-check-mended" "$out-mended.json" \
      'j["verdict"] == "works" and j["entry"]["baudRate"] == 19200 and not j["pattern"]["shown"]'
  else
    fail "$tag: the printed line \"$printed\" does not run with polecfg.exe" "$out-mend.txt"
  fi
  stop_sim

  # A firmware that drives DSR and CTS: under Wine the pseudo-terminal has
  # none, and the driver reports such a display as off.
  start_sim "$work/$bits-check-lines.log" --model KR605 --baud 19200 --state-dir "$work/sim" --link-name ttyPOLESIM5
  expect_check "a port without modem lines: power not known" 1 "$out-lines.txt" Check --no-pattern -- \
    "ok      identification: the display answered the identification at 19200 baud" \
    "problem power: not known: COM5 gives no modem lines (DSR, CTS) to read, so the driver reports the display as switched off (PowerState 2002) to applications; it answered, so it is on" \
    "result: the display does not work as it is set up"
  stop_sim

  # An entry on a port the machine does not have.
  win "$build/bin/polecfg.exe" setup --name Check --port COM9 >"$out-com9.txt" 2>&1
  expect_check "a port that is not there" 3 "$out-absent.txt" Check -- \
    "problem port: COM9 is not a port of this machine now: plug the display in, or correct the device entry's port; Device Manager shows the COM names under \"Ports (COM & LPT)\"" \
    "as the port's problem above says" \
    "result: the display could not be reached"
  # Windows has neither the tool of Linux nor its process table.
  if cat "$out-"*.txt "$out-"*.json | grep -n 'serialports\|/proc\|/dev/' >"$out-linux-words.txt"; then
    fail "$tag: words of Linux in the Windows check" "$out-linux-words.txt"
  else
    pass "$tag: no words of Linux (serialports, /proc, /dev/) in the check's or polecfg's output"
  fi
  win "$build/bin/polecfg.exe" delete Check >"$out-delete.txt" 2>&1 ||
    fail "$tag: polecfg.exe delete of the entry" "$out-delete.txt"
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

  check_display "$bits" "$build"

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
