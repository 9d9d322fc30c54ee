#!/usr/bin/env bash
# package_test.sh install|debian SOURCE_DIR BUILD_DIR
#  install: cmake --install into a staging prefix; the example application
#           builds against it with find_package and with pkg-config, and runs
#           against the staged simulator, showing its price line.
#  debian:  cpack builds the split packages; each is checked (stripped, with
#           its -dbgsym, copyright and changelog, lintian without error), and
#           the runtime and tools are installed into a machine view of their
#           own, with the development files but no dialogs: nothing there
#           needs Qt's GUI, poledisplay drives the simulator from it, the
#           installed example builds with pkg-config and with CMake, and the
#           maintainer scripts register, unregister and purge against a
#           private registry, leaving what they should; the installed
#           Python module shows a line too.
# Prints "ok: ..." on success, "not ok: ..." with the reason otherwise.
set -uo pipefail
check=$1 source=$2 build=$3
multiarch=$(c++ -print-multiarch)
work=$(mktemp -d "${TMPDIR:-/tmp}/poledrv-package.XXXXXX")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "not ok: $check: $*"; exit 1; }
run() {
  local status=0
  "$@" >"$work/last.log" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$work/last.log"; fail "$* exited $status"; }
}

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
             include/poledrv/lineDisplayControl.h include/poledrv/oposConstants.h include/poledrv/com/automation.h \
             lib/$multiarch/pkgconfig/linedisplay.pc lib/$multiarch/cmake/LineDisplay/LineDisplayConfig.cmake \
             share/man/man1/poledisplay.1.gz share/man/man1/reg.1.gz \
             bin/poledrvd lib/systemd/system/poledrvd.service etc/poledrv/poledrvd.conf \
             share/poledrv-service/web/index.html share/poledrv-service/web/poledrv-client.js; do
      [ -e "$stage/$f" ] || fail "the install lacks $f"
    done
    soname=$(readelf -d "$stage/lib/$multiarch/libLineDisplayControl.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
    [ "$soname" = libLineDisplayControl.so.1 ] || fail "libLineDisplayControl's soname is '$soname'"

    # The example, built as an application developer would: find_package...
    run cmake -S "$source/examples/priceLine" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$stage"
    run cmake --build "$work/with-cmake"
    # ... and pkg-config.
    # The .pc adds no standard flag; the application chooses C++20 itself.
    export PKG_CONFIG_PATH=$stage/lib/$multiarch/pkgconfig
    flags=$(pkg-config --cflags --libs linedisplay) || fail "pkg-config does not know linedisplay"
    grep -q -- -std <<<"$flags" && fail "linedisplay.pc forces a language standard: $flags"
    run c++ -std=c++20 -o "$work/priceline-pc" "$source/examples/priceLine/priceLine.cpp" $flags

    # Both run against the staged service object and simulator.
    export POLEDRV_REGISTRY=$work/registry TMPDIR=$work
    mkdir -p "$POLEDRV_REGISTRY"
    run "$stage/bin/regsvr" "$stage/lib/$multiarch/libPOLEDRV.so.1"
    start_display "$stage/bin"
    run "$work/with-cmake/priceline" PRICE "Coffee" "2.50" "7.90"
    screen_shows "Coffee          2.50" || fail "the cmake-built example's line is not on the display"
    screen_shows "TOTAL           7.90" || fail "the total is not on the display"
    LD_LIBRARY_PATH=$stage/lib/$multiarch run "$work/priceline-pc" PRICE "Tea" "1.80"
    screen_shows "Tea             1.80" || fail "the pkg-config-built example's line is not on the display"
    echo "ok: staged install, example built with find_package and pkg-config, shown on the simulator"
    ;;

  debian)
    out=$work/out
    run cpack --config "$build/CPackConfig.cmake" -B "$out"
    runtime="libposhost1 liblinedisplaycontrol1 libpoledrv1 poledrv-tools"
    packages="$runtime liblinedisplay-dev"
    [ -x "$build/bin/poleprobe" ] && packages="$packages poledrv-dialogs"
    python=""
    ls "$build"/python/linedisplay*.so >/dev/null 2>&1 && python=python3-linedisplay
    packages="$packages $python"
    service=""
    [ -x "$build/bin/poledrvd" ] && service=poledrv-service
    packages="$packages $service"
    for p in $packages; do
      deb=$(ls "$out/${p}_"*.deb 2>/dev/null)
      [ -n "$deb" ] || fail "cpack made no $p package"
      dpkg-deb -c "$deb" >"$work/$p.contents" || fail "dpkg-deb cannot list $deb"
      for f in copyright changelog.gz; do
        grep -q " ./usr/share/doc/$p/$f\$" "$work/$p.contents" || fail "$p lacks /usr/share/doc/$p/$f"
      done
      # Nothing setuid, and no file writable by others.
      if grep -E '^-..[sS]|^[-d].{7}w' "$work/$p.contents"; then fail "$p weakens file access"; fi
      if [ "$p" != liblinedisplay-dev ]; then
        ls "$out/$p-dbgsym_"*.ddeb >/dev/null 2>&1 || fail "$p has no -dbgsym package"
      fi
      run dpkg-deb -x "$deb" "$work/all"
      case " $runtime liblinedisplay-dev $python $service " in *" $p "*) run dpkg-deb -x "$deb" "$work/root" ;; esac
    done
    for f in usr/bin/poledisplay usr/bin/polesim usr/bin/regsvr usr/lib/$multiarch/libPOLEDRV.so.1 \
             usr/lib/$multiarch/libLineDisplayControl.so.1 usr/lib/$multiarch/libposhost.so.1 \
             usr/include/poledrv/lineDisplayControl.h usr/include/poledrv/oposConstants.h usr/share/man/man1/poledisplay.1.gz \
             usr/share/doc/liblinedisplay-dev/examples/priceLine/priceLine.cpp; do
      [ -e "$work/root/$f" ] || fail "the runtime, tools and development packages lack /$f"
    done
    # Stripped, the symbols in -dbgsym; and a headless till needs no Qt GUI.
    while IFS= read -r -d '' elf; do
      readelf -h "$elf" >/dev/null 2>&1 || continue
      readelf -S "$elf" | grep -q '\.debug_info' && fail "${elf#"$work/all"} is not stripped"
    done < <(find "$work/all" -type f -print0)
    for p in $runtime; do
      depends=$(dpkg-deb -f "$out/${p}_"*.deb Depends)
      grep -qi qt <<<"$depends" && fail "$p depends on Qt: $depends"
    done
    while IFS= read -r -d '' elf; do
      readelf -h "$elf" >/dev/null 2>&1 || continue
      readelf -d "$elf" | grep NEEDED | grep -qi qt && fail "${elf#"$work/root"} needs Qt"
    done < <(find "$work/root" -type f -print0)
    grep -qi libicu <<<"$(dpkg-deb -f "$out/libposhost1_"*.deb Depends)" || fail "libposhost1 does not depend on ICU"
    if ! lintian --fail-on error --tag-display-limit 0 "$out"/*.deb "$out"/*.ddeb >"$work/lintian" 2>&1; then
      cat "$work/lintian"; fail "lintian reports errors"
    fi

    # The machine view: maintainer scripts against a private registry, then
    # the installed programs and the installed example on the simulator.
    root=$work/root
    run dpkg-deb -e "$out/libpoledrv1_"*.deb "$work/control"
    export POLEDRV_INSTALL_ROOT=$root POLEDRV_REGISTRY=$work/var/registry TMPDIR=$work
    reg=$root/usr/bin/reg
    run "$work/control/postinst" configure
    [ "$(stat -c %a "$POLEDRV_REGISTRY")" = 755 ] || fail "the registry folder's mode is $(stat -c %a "$POLEDRV_REGISTRY")"
    run "$reg" query 'HKCR\POLEDRV.POSLDisplay.1'
    start_display "$root/usr/bin"
    run "$root/usr/bin/poledisplay" Open PRICE ";" ClaimDevice 1000 ";" set DeviceEnabled true \
      ";" DisplayText '"Installed tools"' 0 ";" Close
    screen_shows "Installed tools" || fail "poledisplay from the installed tools showed nothing"
    example=$root/usr/share/doc/liblinedisplay-dev/examples/priceLine
    run cmake -S "$example" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$root/usr"
    run cmake --build "$work/with-cmake"
    run "$work/with-cmake/priceline" PRICE "Coffee" "2.50" "7.90"
    screen_shows "Coffee          2.50" || fail "the example built with CMake showed nothing"
    flags=$(PKG_CONFIG_PATH=$root/usr/lib/$multiarch/pkgconfig pkg-config --cflags --libs linedisplay) ||
      fail "pkg-config does not know the installed linedisplay"
    run c++ -std=c++20 -o "$work/priceline-pc" "$example/priceLine.cpp" $flags
    LD_LIBRARY_PATH=$root/usr/lib/$multiarch run "$work/priceline-pc" PRICE "Tea" "1.80"
    screen_shows "Tea             1.80" || fail "the example built with pkg-config showed nothing"

    if [ -n "$python" ]; then
      PYTHONPATH=$root/usr/lib/python3/dist-packages run python3 -c '
import linedisplay
with linedisplay.open("PRICE", claim=1000) as d:
    d.display_text("From Python")'
      screen_shows "From Python" || fail "the installed Python module showed nothing"
    fi

    if [ -n "$service" ]; then
      for f in usr/bin/poledrvd lib/systemd/system/poledrvd.service lib/systemd/system/poledrvd.socket \
               etc/poledrv/poledrvd.conf usr/share/man/man5/poledrvd.conf.5.gz usr/share/man/man8/poledrvd.8.gz \
               usr/share/poledrv-service/web/index.html usr/share/poledrv-service/web/poledrv-client.js \
               usr/share/poledrv-service/web/example/pos.html usr/share/doc/poledrv-service/service-security.md; do
        [ -e "$root/$f" ] || fail "poledrv-service lacks /$f"
      done
      run dpkg-deb -e "$out/poledrv-service_"*.deb "$work/service-control"
      grep -qx /etc/poledrv/poledrvd.conf "$work/service-control/conffiles" || fail "the settings are no conffile"
      run "$root/usr/bin/poledrvd" --check --config "$root/etc/poledrv/poledrvd.conf"
      run bash "$source/tests/service/unit_security.sh" "$root/lib/systemd/system/poledrvd.service" 1.6
      run "$work/service-control/postinst" configure
      # The web token as postinst makes it: 64 hex digits, mode 0640, kept
      # when there is one.
      printf '[web]\ntoken_file = "%s"\n' "$work/web-token" >"$work/token.conf"
      run "$root/usr/bin/poledrvd" new-token --if-missing --config "$work/token.conf"
      token=$(cat "$work/web-token")
      [[ $token =~ ^[0-9a-f]{64}$ ]] || fail "the token is not 64 hex digits"
      [ "$(stat -c %a "$work/web-token")" = 640 ] || fail "the token's mode is $(stat -c %a "$work/web-token")"
      run "$root/usr/bin/poledrvd" new-token --if-missing --config "$work/token.conf"
      [ "$(cat "$work/web-token")" = "$token" ] || fail "--if-missing replaced the token"
      # Started as the installed unit starts it, on a private socket and
      # settings that serve the simulated display.
      exec_start=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/poledrvd.service")
      program=${exec_start%% *}
      [ "$program" = /usr/bin/poledrvd ] || fail "the unit starts $program"
      printf '[service]\nsocket = "%s"\nsocket_group = ""\n[[display]]\nname = "PRICE"\nidle_rows = ["Served by poledrvd"]\n' \
        "$work/poledrvd.sock" >"$work/poledrvd.conf"
      printf '[web]\nlisten = ["127.0.0.1"]\nport = 0\nroot = "%s"\ntoken_file = "%s"\n' \
        "$root/usr/share/poledrv-service/web" "$work/web-token" >>"$work/poledrvd.conf"
      "$root$program" --foreground --config "$work/poledrvd.conf" >"$work/poledrvd.log" 2>&1 &
      service_pid=$!
      for _ in $(seq 100); do grep -q "PRICE: claimed" "$work/poledrvd.log" && break; sleep 0.1; done
      "$root/usr/bin/poledrvd" status --socket "$work/poledrvd.sock" >"$work/status" 2>&1 || { cat "$work/poledrvd.log"; fail "poledrvd status failed: $(cat "$work/status")"; }
      grep -q "^PRICE: claimed" "$work/status" || { cat "$work/status" "$work/poledrvd.log"; fail "the installed service did not claim the display"; }
      screen_shows "Served by poledrvd" || fail "the installed service's idle screen is not on the display"
      # The installed technician's page, over the web side.
      web_port=$(sed -n 's|.*web: listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/poledrvd.log")
      [ -n "$web_port" ] || { cat "$work/poledrvd.log"; fail "the installed service's web side does not listen"; }
      grep -q "technician's page is missing" "$work/poledrvd.log" && fail "the installed service did not find its page"
      exec 3<>"/dev/tcp/127.0.0.1/$web_port"
      printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$web_port" >&3
      page=$(timeout 10 cat <&3)
      exec 3<&-
      [[ $page == "HTTP/1.1 200 OK"*"<title>"* ]] || fail "the technician's page was not served: ${page:0:200}"
      kill -TERM "$service_pid"
      wait "$service_pid" || fail "the installed service did not end cleanly on SIGTERM: $(cat "$work/poledrvd.log")"
      [ -d /run/systemd/system ] || echo "note: systemd does not run here: the unit was started by hand as it would start it"
      run "$work/service-control/prerm" remove
      run "$work/service-control/postrm" remove
      run "$work/service-control/postrm" purge
    fi

    run "$reg" add "$device_key" --value Port --data COM3
    run "$work/control/prerm" remove
    "$reg" query 'HKCR\POLEDRV.POSLDisplay.1' >/dev/null 2>&1 && fail "the ProgID is still registered after remove"
    "$reg" query "$device_key" --value Port | grep -q COM3 || fail "the device entry was lost on remove"
    run "$work/control/postrm" remove
    [ -d "$POLEDRV_REGISTRY" ] || fail "remove deleted the registry"
    run "$work/control/postrm" purge
    [ ! -e "$POLEDRV_REGISTRY" ] || fail "purge left the registry"
    echo "ok: $(echo $packages | wc -w) packages built, stripped with -dbgsym, lintian clean; installed without the dialogs, driven, built against, removed and purged"
    ;;
  *) fail "unknown check" ;;
esac
