# What the tests under Wine share (sourced by wine_tests.sh and
# installer_test.sh): the checks' verdicts, the simulated displays, a
# prefix with COM5 and COM6, Wine's own programs of either bitness and the
# registry export. The caller sets linux (the Linux build) and work (the
# folder everything goes to) first.

export WINEDEBUG=-all
# No screen: nothing here shows a window, and the prefix stays the same
# whether the machine has a display or not.
unset DISPLAY WAYLAND_DISPLAY
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix made here is a 64-bit one, in which 32-bit programs run too.
export WINEARCH=win64
# The reference runs use a private registry and see no hardware ports.
export POLEDRV_REGISTRY=$work/linux-registry
export POLEDRV_SYSFS_ROOT=$work/no-sysfs

# Bounds for what may hang: creating the prefix, one Wine program, a
# simulator's start.
boot_timeout=300
run_timeout=180
sim_start_timeout=20

# Debian's `wine` starts the 32-bit loader first when wine32 is installed,
# and a 32-bit process sees the system's 32-bit folder (SysWOW64) under the
# name System32. Wine's own 64-bit programs are started with the 64-bit
# loader, which Debian's wine64 installs here.
wine64_loader=/usr/lib/wine/wine64
[ -x "$wine64_loader" ] || wine64_loader=$(command -v wine64 || echo wine)
wine32_loader=/usr/lib/wine/wine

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
  echo "wine tests: the simulator did not start: $(cat "$log.out")" >&2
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

# A program of ours: Wine picks the loader of its bitness.
win() { timeout "$run_timeout" wine "$@"; }
# sys BITS PROGRAM ARGS...: one of Wine's own programs (reg, regedit,
# regsvr32, cscript) of that bitness. The 64-bit regedit lives in the
# system's folder itself, as on Windows.
sys() {
  local bits=$1 program=$2
  shift 2
  if [ "$bits" = 64 ]; then
    local folder='C:\windows\system32'
    [ "$program" != regedit ] || folder='C:\windows'
    timeout "$run_timeout" "$wine64_loader" "$folder\\$program.exe" "$@"
  else
    timeout "$run_timeout" "$wine32_loader" "C:\\windows\\syswow64\\$program.exe" "$@"
  fi
}
# run_script BITS NAME DEVICE: test.vbs under Wine's script host of that
# bitness on a fresh display (the caller's script_sim), compared with the
# Linux run of its steps ($work/script-linux.log).
run_script() {
  local bits=$1 name=$2 device=$3
  start_sim "$work/$name.log" "${script_sim[@]}" --state-dir "$work/sim" --link-name ttyPOLESIM5
  cp "$here/test.vbs" "$work/test.vbs"
  (cd "$work" && sys "$bits" cscript //nologo test.vbs "$device") >"$work/out/$name.txt" 2>&1
  local status=$?
  if [ "$status" -eq 0 ] && grep -q '^script finished' "$work/out/$name.txt"; then
    pass "$name: test.vbs under Wine's $bits-bit script host: every step succeeded"
  else
    fail "$name: test.vbs under Wine's $bits-bit script host (status $status)" "$work/out/$name.txt"
  fi
  stop_sim
  same_bytes "$name" "$work/script-linux.log" "$work/$name.log"
}

# The Windows form of a path (drive Z: is the root in a new prefix): Windows
# programs take a leading slash for a switch.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# need_wine32: the 32-bit side of Wine is there (./run windows installs it).
need_wine32() {
  [ -x "$wine32_loader" ] && return 0
  echo "wine tests: Wine's 32-bit side is missing (Debian's wine32 of the i386 architecture; ./run windows installs it)" >&2
  exit 1
}

# make_prefix: a fresh prefix in $WINEPREFIX whose COM5 and COM6 are the
# simulators' device links in $work/sim, with one Wine server for the rest
# of the run. Wine enters the ports in SERIALCOMM and in dosdevices when
# its server starts.
make_prefix() {
  echo "== Wine prefix in $WINEPREFIX"
  if ! timeout "$boot_timeout" wine wineboot -i >"$work/out/wineboot.txt" 2>&1; then
    fail "the Wine prefix could not be made" "$work/out/wineboot.txt"
    exit 1
  fi
  for n in 5 6; do
    sys 64 reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$work/sim/ttyPOLESIM$n" /f >/dev/null
  done
  wineserver -k
  wineserver -w
  # One server for the whole run: every Wine program starts in a second then.
  wineserver -p >"$work/out/wineserver.txt" 2>&1
  # (Never into a pipe: the services the first program starts keep its output open.)
  sys 64 reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >"$work/out/serialcomm.txt" 2>&1
  if tr -d '\r' <"$work/out/serialcomm.txt" | grep -q 'COM5$' && [ -L "$WINEPREFIX/dosdevices/com5" ]; then
    pass "COM5 of the prefix leads to the simulator's link"
  else
    fail "COM5 is not set up in the prefix" "$work/out/serialcomm.txt"
  fi
  # Wine's script hosts register their type library the first time they
  # run: they run once before the registry is taken, so that what they
  # leave is no difference of ours.
  printf 'WScript.Quit 0\r\n' >"$work/empty.vbs"
  for bits in 64 32; do
    [ "$bits" = 64 ] || [ -x "$wine32_loader" ] || continue
    (cd "$work" && sys "$bits" cscript //nologo empty.vbs) >"$work/out/empty-script-$bits.txt" 2>&1
  done
}

# export_registry FILE: the prefix's registry, both views (the 32-bit one
# is WOW6432Node in the 64-bit regedit's export), without HKLM\HARDWARE,
# which the system rebuilds at every start and the presence check edits on
# purpose, and without the display adapters Wine enters each time a program
# looks for a screen (there is none here).
export_registry() {
  sys 64 regedit /E "$(winpath "$work/export.reg")" || return 1
  iconv -f UTF-16LE -t UTF-8 "$work/export.reg" | tr -d '\r' |
    awk '/^\[/ { skip = index($0, "[HKEY_LOCAL_MACHINE\\HARDWARE") == 1 ||
                     index($0, "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video") == 1 }
         !skip' >"$1"
}

# finish NAME: the closing line, and the exit status.
finish() {
  echo
  if [ "$failures" -eq 0 ]; then
    echo "$1: all checks passed (outputs in $work/out)"
  else
    echo "$1: $failures check(s) failed (outputs in $work/out)"
    exit 1
  fi
}
