#!/usr/bin/env bash
# package_test.sh install|debian SOURCE_DIR BUILD_DIR
#  install: cmake --install into a staging prefix; the example application
#           builds against it with find_package and with pkg-config, and runs
#           against the staged simulator, showing its price line.
#  debian:  cpack builds the .deb; its contents and dependencies are checked,
#           and its maintainer scripts run against a private registry:
#           registration on install, unregistration on remove with the device
#           entries kept, everything gone on purge.
# Prints "ok: ..." on success, "not ok: ..." with the reason otherwise.
set -uo pipefail
check=$1 source=$2 build=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/poledrv-package.XXXXXX")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "not ok: $check: $*"; exit 1; }
run() { "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log"; fail "$* exited $?"; }; }

device_key='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay\PRICE'

# Starts the simulator BIN_DIR/polesim as a KR412 on a free COM port and
# writes the device entry PRICE for it; sets com.
start_display() {
  local bin=$1
  mkfifo "$work/sim.in"
  com=$((RANDOM % 100 + 100))
  "$bin/polesim" --model KR412 --size 2x20 --com "$com" --state-dir "$work/sim" \
    <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  exec 7>"$work/sim.in"
  for _ in $(seq 100); do grep -q "^COM$com " "$work/sim.out" && break; sleep 0.1; done
  grep -q "^COM$com " "$work/sim.out" || { cat "$work/sim.err"; fail "the simulator did not start"; }
  run "$bin/reg" add "$device_key" --data POLEDRV.POSLDisplay.1
  for pair in DeviceModel=KR412 Port=COM$com BaudRate=9600; do
    run "$bin/reg" add "$device_key" --value "${pair%%=*}" --data "${pair#*=}"
  done
}

screen_shows() {  # screen_shows TEXT: the simulator's screen holds TEXT
  local lines
  lines=$(wc -l <"$work/sim.out")
  echo show >&7
  for _ in $(seq 50); do
    sleep 0.1
    tail -n +"$((lines + 1))" "$work/sim.out" | grep -qF "$1" && return 0
  done
  return 1
}

case $check in
  install)
    stage=$work/stage
    run cmake --install "$build" --prefix "$stage"
    for f in bin/poledisplay bin/polesim bin/reg bin/regsvr bin/serialports \
             include/poledrv/lineDisplayControl.h include/poledrv/com/automation.h \
             lib/pkgconfig/linedisplay.pc lib/cmake/LineDisplay/LineDisplayConfig.cmake \
             share/man/man1/poledisplay.1 share/man/man1/reg.1; do
      [ -e "$stage/$f" ] || fail "the install lacks $f"
    done
    soname=$(readelf -d "$stage/lib/libLineDisplayControl.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
    [ "$soname" = libLineDisplayControl.so.1 ] || fail "libLineDisplayControl's soname is '$soname'"

    # The example, built as an application developer would: find_package...
    run cmake -S "$source/examples/priceLine" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$stage"
    run cmake --build "$work/with-cmake"
    # ... and pkg-config.
    export PKG_CONFIG_PATH=$stage/lib/pkgconfig
    flags=$(pkg-config --cflags --libs linedisplay) || fail "pkg-config does not know linedisplay"
    run c++ -o "$work/priceline-pc" "$source/examples/priceLine/priceLine.cpp" $flags

    # Both run against the staged service object and simulator.
    export POLEDRV_REGISTRY=$work/registry TMPDIR=$work
    mkdir -p "$POLEDRV_REGISTRY"
    run "$stage/bin/regsvr" "$stage/lib/libPOLEDRV.so.1"
    start_display "$stage/bin"
    run "$work/with-cmake/priceline" PRICE "Coffee" "2.50" "7.90"
    screen_shows "Coffee          2.50" || fail "the cmake-built example's line is not on the display"
    screen_shows "TOTAL           7.90" || fail "the total is not on the display"
    LD_LIBRARY_PATH=$stage/lib run "$work/priceline-pc" PRICE "Tea" "1.80"
    screen_shows "Tea             1.80" || fail "the pkg-config-built example's line is not on the display"
    echo "ok: staged install, example built with find_package and pkg-config, shown on the simulator"
    ;;

  debian)
    run cpack --config "$build/CPackConfig.cmake" -B "$work/out"
    deb=$(ls "$work"/out/poledrv_*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || fail "cpack made no .deb"
    dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb cannot list $deb"
    for f in ./usr/bin/poledisplay ./usr/bin/regsvr ./usr/lib/libPOLEDRV.so.1 \
             ./usr/lib/libLineDisplayControl.so.1 ./usr/include/poledrv/lineDisplayControl.h \
             ./usr/share/man/man1/poledisplay.1; do
      grep -q " $f" "$work/contents" || fail "the package lacks $f"
    done
    depends=$(dpkg-deb -f "$deb" Depends)
    grep -q libicu <<<"$depends" || fail "Depends does not name ICU: $depends"
    # Nothing setuid, and no file writable by others.
    if grep -E '^-..[sS]|^[-d].{7}w' "$work/contents"; then fail "the package weakens file access"; fi

    root=$work/root
    run dpkg-deb -x "$deb" "$root"
    run dpkg-deb -e "$deb" "$work/control"
    export POLEDRV_INSTALL_ROOT=$root POLEDRV_REGISTRY=$work/var/registry
    reg=$root/usr/bin/reg
    run "$work/control/postinst" configure
    [ "$(stat -c %a "$POLEDRV_REGISTRY")" = 755 ] || fail "the registry folder's mode is $(stat -c %a "$POLEDRV_REGISTRY")"
    run "$reg" query 'HKCR\POLEDRV.POSLDisplay.1'
    run "$reg" add "$device_key" --value Port --data COM3
    run "$work/control/prerm" remove
    "$reg" query 'HKCR\POLEDRV.POSLDisplay.1' >/dev/null 2>&1 && fail "the ProgID is still registered after remove"
    "$reg" query "$device_key" --value Port | grep -q COM3 || fail "the device entry was lost on remove"
    run "$work/control/postrm" remove
    [ -d "$POLEDRV_REGISTRY" ] || fail "remove deleted the registry"
    run "$work/control/postrm" purge
    [ ! -e "$POLEDRV_REGISTRY" ] || fail "purge left the registry"
    echo "ok: $(basename "$deb") built, checked, and its scripts register, unregister and purge"
    ;;
  *) fail "unknown check" ;;
esac
