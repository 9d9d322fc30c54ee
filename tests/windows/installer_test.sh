#!/usr/bin/env bash
# The installer under Wine, in a fresh 64-bit prefix of its own (./run windows):
#   tests/windows/installer_test.sh LINUX_BUILD INSTALLER WORK_PARENT
# LINUX_BUILD holds polesim, reg, regsvr, polecfg, libPOLEDRV.so and the
# Linux com_test_host, which make the reference runs; INSTALLER is
# POLEDRV-setup-VERSION.exe. Everything this makes lives in
# WORK_PARENT/installer-test.
#
# A silent install puts the DLLs of both bitnesses in place and registers
# them; polecfg.exe writes a device entry into both registry views; a
# 32-bit and a 64-bit script each drive a display through the installed
# DLLs, and the display receives the bytes of the same steps on Linux. A
# silent uninstall leaves the registry as the export taken before the
# install, but for the device entry, which stays; with /PURGE that goes too.
#
# Each check prints PASS or FAIL with its name; the exit status is 1 when
# any failed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: installer_test.sh LINUX_BUILD INSTALLER WORK_PARENT"
linux=$(cd "${1:?$usage}" && pwd)
installer=$(realpath "${2:?$usage}")
parent=$(cd "${3:?$usage}" && pwd)
for file in "$linux/bin/polesim" "$linux/bin/regsvr" "$linux/bin/polecfg" "$linux/bin/com_test_host" \
    "$linux/lib/libPOLEDRV.so" "$installer"; do
  [ -e "$file" ] || { echo "installer_test: $file is missing; build first (./run windows)" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "installer_test: wine is not installed (./run windows installs it)" >&2; exit 1; }

work=$parent/installer-test
rm -rf "$work"
mkdir -p "$work/sim" "$work/linux-sim" "$work/linux-registry" "$work/no-sysfs" "$work/out"
export WINEPREFIX=$work/prefix
. "$here/wine_common.sh"
need_wine32

# How long the uninstaller may take to finish: it runs from a copy of
# itself, and the first process returns at once.
uninstall_timeout=60

folder32="$WINEPREFIX/drive_c/Program Files (x86)/POLEDRV"
folder64="$WINEPREFIX/drive_c/Program Files/POLEDRV"
programs='C:\Program Files (x86)\POLEDRV'
device=Installed
device_setup=(setup --model KR605 --name "$device" --port COM5 --baud 9600)
script_sim=(--model KR605 --baud 9600 --firmware 102)

make_prefix
export_registry "$work/out/registry-before.reg" || fail "regedit export before the install"

# install NAME: the installer, silent; its files in both program folders.
install() {
  if win "$installer" /S >"$work/out/$1.txt" 2>&1; then
    pass "$1: the silent install succeeded"
  else
    fail "$1: the silent install failed (status $?)" "$work/out/$1.txt"
  fi
  local missing=""
  for file in POLEDRV.dll LineDisplayControl.dll polecfg.exe poledisplay.exe uninstall.exe docs/README.md; do
    [ -e "$folder32/$file" ] || missing+=" 32-bit:$file"
  done
  for file in POLEDRV.dll LineDisplayControl.dll; do
    [ -e "$folder64/$file" ] || missing+=" 64-bit:$file"
  done
  if [ -z "$missing" ]; then
    pass "$1: the 32-bit files in Program Files (x86), the 64-bit DLLs in Program Files"
  else
    fail "$1: missing after the install:$missing"
  fi
}

# uninstall NAME [ARGS...]: the uninstaller, silent; waits for its copy to
# finish (the program folders gone), bounded.
uninstall() {
  local name=$1
  shift
  win "$programs\\uninstall.exe" /S "$@" >"$work/out/$name.txt" 2>&1 ||
    fail "$name: the uninstaller failed (status $?)" "$work/out/$name.txt"
  local waited=0
  while [ -e "$folder32" ] || [ -e "$folder64" ]; do
    if [ "$waited" -ge $((uninstall_timeout * 10)) ]; then
      ls -R "$folder32" "$folder64" >"$work/out/$name-left.txt" 2>&1
      fail "$name: the program folders are still there after ${uninstall_timeout} s" "$work/out/$name-left.txt"
      return
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  pass "$name: the silent uninstall removed both program folders"
  # The uninstaller's copy of itself goes at the system's next start, for
  # which the system keeps PendingFileRenameOperations: a restart of the
  # prefix carries it out, as a restart of Windows does.
  timeout "$boot_timeout" wine wineboot -r >"$work/out/$name-restart.txt" 2>&1 ||
    fail "$name: the restart of the prefix" "$work/out/$name-restart.txt"
}

# The registry export without the device entries' keys, in both views.
without_device_entries() {
  awk '/^\[/ { skip = tolower($0) ~ /^\[hkey_local_machine\\software\\(wow6432node\\)?oleforretail/ }
       !skip' "$1"
}
# How many views hold the device entry in the export.
entry_views() {
  awk -v entry="$device]" 'tolower($0) ~ /^\[hkey_local_machine\\software\\(wow6432node\\)?oleforretail\\serviceopos\\linedisplay\\/ &&
       substr($0, length($0) - length(entry)) == "\\" entry' "$1" | wc -l
}

echo "== silent install"
install install
sys 64 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\POLEDRV' /reg:32 \
  >"$work/out/uninstall-entry.txt" 2>&1
version=$(basename "$installer" .exe)
version=${version#POLEDRV-setup-}
if tr -d '\r' <"$work/out/uninstall-entry.txt" | grep -q "DisplayVersion *REG_SZ *$version$" &&
    grep -q 'uninstall.exe' "$work/out/uninstall-entry.txt"; then
  pass "the uninstaller entry names version $version and the uninstaller"
else
  fail "no uninstaller entry for version $version" "$work/out/uninstall-entry.txt"
fi

echo "== polecfg.exe setup: the device entry in both registry views"
win "$programs\\polecfg.exe" "${device_setup[@]}" >"$work/out/polecfg-setup.txt" 2>&1
status=$?
if [ "$status" -eq 0 ] && tr -d '\r' <"$work/out/polecfg-setup.txt" | grep -qx '64-bit registry view: Setup OK' &&
    tr -d '\r' <"$work/out/polecfg-setup.txt" | grep -qx '32-bit registry view: Setup OK'; then
  pass "polecfg.exe setup wrote the entry in the 64-bit and the 32-bit view and said so"
else
  fail "polecfg.exe setup (status $status)" "$work/out/polecfg-setup.txt"
fi
win "$programs\\polecfg.exe" list >"$work/out/polecfg-list.txt" 2>&1
if [ "$(tr -d '\r' <"$work/out/polecfg-list.txt" | grep -c "^$device model=KR605 port=COM5 baud=9600 view=")" -eq 2 ]; then
  pass "polecfg.exe list shows the entry in each view"
else
  fail "polecfg.exe list" "$work/out/polecfg-list.txt"
fi

echo "== a 32-bit and a 64-bit script open that entry through the installed DLLs"
# The reference: the same entry, written by the Linux polecfg, and the
# script's steps on Linux.
"$linux/bin/regsvr" "$linux/lib/libPOLEDRV.so" >/dev/null
"$linux/bin/polecfg" "${device_setup[@]}" >"$work/out/polecfg-linux.txt" 2>&1 ||
  fail "the Linux polecfg setup of the reference" "$work/out/polecfg-linux.txt"
start_sim "$work/script-linux.log" "${script_sim[@]}" --com 5 --state-dir "$work/linux-sim"
"$linux/bin/com_test_host" dispatch "$device" >"$work/out/script-linux.txt" 2>&1 ||
  fail "the Linux reference run of the script's steps" "$work/out/script-linux.txt"
stop_sim
for bits in 32 64; do
  run_script "$bits" "installed-$bits-script" "$device"
done

echo "== silent uninstall: the device entries stay"
uninstall uninstall
export_registry "$work/out/registry-after.reg" || fail "regedit export after the uninstall"
without_device_entries "$work/out/registry-after.reg" >"$work/out/registry-after-without-entries.reg"
if diff "$work/out/registry-before.reg" "$work/out/registry-after-without-entries.reg" \
    >"$work/out/registry-after.diff"; then
  pass "the registry is as before the install, but for the device entries"
else
  fail "the uninstall left the registry changed (< before, > after)" "$work/out/registry-after.diff"
fi
if [ "$(entry_views "$work/out/registry-after.reg")" -eq 2 ]; then
  pass "the device entry stayed in both views"
else
  fail "the device entry did not stay in both views"
fi

echo "== install again, then uninstall with /PURGE: nothing stays"
install reinstall
uninstall purge /PURGE
export_registry "$work/out/registry-purged.reg" || fail "regedit export after the purge"
if diff "$work/out/registry-before.reg" "$work/out/registry-purged.reg" >"$work/out/registry-purged.diff"; then
  pass "after uninstall /PURGE the registry is as it was before the install"
else
  fail "uninstall /PURGE left the registry changed (< before, > after)" "$work/out/registry-purged.diff"
fi

finish installer_test
