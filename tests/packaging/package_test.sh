#!/usr/bin/env bash
# package_test.sh install|debian SOURCE_DIR BUILD_DIR
#  install: cmake --install into a staging prefix; the example application
#           builds against it with find_package and with pkg-config (with
#           the compiler's default standard), and runs against the staged
#           simulator, showing its price line.
#  debian:  cpack builds the split packages; each is checked (stripped, with
#           its -dbgsym, copyright and changelog, lintian without error), the
#           README's table names every one, and they are installed for real
#           (apt-get, their maintainer scripts) into a fresh root of their
#           own: an overlay of this machine's root in a mount namespace of
#           the test's (root only; skipped otherwise), so nothing reaches
#           the machine itself. There, as the README has a till do it: the
#           runtime and tools (the headless set; every program starts and
#           poledisplay drives the simulator), then the dialogs (both start
#           on the offscreen platform and load what they need), then the
#           development files (the example builds with pkg-config and with
#           CMake, with the compiler's default standard), then the Python
#           module (the README's example runs); all the while a
#           POLEDRV_REGISTRY in the environment names a folder of the user's
#           that the scripts must leave alone. Then remove and purge: the
#           device entries survive the remove, the purge takes the machine
#           registry and nothing else, and the root holds nothing of the
#           packages afterwards.
# Prints "ok: ..." on success, "not ok: ..." with the reason otherwise.
set -uo pipefail
check=$1 source=$2 build=$3
skip=77
multiarch=$(c++ -print-multiarch)
fail() { echo "not ok: $check: $*"; exit 1; }

device_key='HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay\PRICE'
class_key='HKCR\CLSID\{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1}\InprocServer32'

# ---- Shared by both checks; $work is the test's folder ----

run() {
  local status=0
  "$@" >"$work/last.log" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$work/last.log"; fail "$* exited $status"; }
}

sim_pid=""
stop_display() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  sim_pid=""
}

# start_display SIM_DIR DEVICE_NAME COMMAND...: starts COMMAND (polesim as
# a KR412 on a free COM port, its state in SIM_DIR, where its input and
# output are too) and writes the device entry for it with REG (a command
# prefix, set by the caller); sets com.
start_display() {
  local dir=$1 device=$2
  shift 2
  mkdir -p "$dir"
  mkfifo "$dir/in"
  com=$((RANDOM % 100 + 100))
  "$@" --model KR412 --size 2x20 --com "$com" <"$dir/in" >"$dir/out" 2>"$dir/err" &
  sim_pid=$!
  exec 7>"$dir/in"
  sim_out=$dir/out
  for _ in $(seq 100); do grep -q "^COM$com " "$sim_out" && break; sleep 0.1; done
  grep -q "^COM$com " "$sim_out" || { cat "$dir/err"; fail "the simulator did not start"; }
  write_entry "$device"
}

write_entry() {  # write_entry DEVICE_NAME: the device entry of the simulator
  local key="${device_key%\\*}\\$1"
  run $REG add "$key" --data POLEDRV.POSLDisplay.1
  for pair in DeviceModel=KR412 Port=COM$com BaudRate=9600; do
    run $REG add "$key" --value "${pair%%=*}" --data "${pair#*=}"
  done
}

# screen_shows TEXT: the simulator's screen holds TEXT, now or within 20 s
# (a program in the background may still be on its way to showing it).
screen_shows() {
  local lines
  lines=$(wc -l <"$sim_out")
  for _ in $(seq 100); do
    echo show >&7
    sleep 0.2
    tail -n +"$((lines + 1))" "$sim_out" | grep -qF "$1" && return 0
  done
  return 1
}

# ---- In the fresh root (inside the mount namespace) ----

fresh_root() {
  check=debian out=$4 work=$5
  local upper=$work/upper root=$work/root
  mkdir -p "$upper" "$work/overlay-work" "$root"
  if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$upper,workdir=$work/overlay-work" "$root"; then
    echo "skipped: this machine's root cannot be the lower layer of an overlay here"
    exit $skip
  fi
  mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" && mount -t tmpfs tmpfs "$root/tmp" ||
    fail "cannot mount /dev, /proc and /tmp in the fresh root"
  trap 'stop_display' EXIT
  # inroot COMMAND...: in the root, with an environment of its own;
  # inroot_started COMMAND... &: the same in the background, where $! is
  # then the program's own process.
  inroot() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp \
      DEBIAN_FRONTEND=noninteractive PYTHONDONTWRITEBYTECODE=1 POLEDRV_REGISTRY=/tmp/mine "$@"
  }
  inroot_started() {
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp \
      PYTHONDONTWRITEBYTECODE=1 POLEDRV_REGISTRY=/tmp/mine "$@"
  }
  local packages=(libposhost1 liblinedisplaycontrol1 libpoledrv1 poledrv-tools poledrv-dialogs liblinedisplay-dev
                  python3-linedisplay poledrv-service)
  # A root without any of them, as a new till is.
  for p in "${packages[@]}"; do
    inroot dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" &&
      run inroot dpkg --purge "$p"
  done
  rm -rf "$root/var/lib/poledrv"
  mkdir -p "$root/tmp/debs" "$root/tmp/mine"
  cp "$out"/*.deb "$root/tmp/debs/"
  echo "a user's own file" >"$root/tmp/mine/important.txt"
  # install PACKAGE...: as the README says, from the package files. With no
  # package source, apt takes what they need from what the machine has and
  # never reaches the network.
  install() {
    local files=() p
    for p in "$@"; do
      files+=("/tmp/debs/$(cd "$root/tmp/debs" && ls "${p}"_*.deb)") || fail "no package file of $p"
    done
    run inroot apt-get install -y --no-install-recommends -o Dir::Etc::SourceList=/dev/null \
      -o Dir::Etc::SourceParts=/nonexistent -o DPkg::Options::=--force-unsafe-io "${files[@]}"
  }
  mine_untouched() {
    [ "$(ls -A "$root/tmp/mine")" = important.txt ] || fail "the user's registry folder was written: $(ls -A "$root/tmp/mine")"
  }

  # -- The headless till: runtime and tools.
  install libposhost1 liblinedisplaycontrol1 libpoledrv1 poledrv-tools
  mine_untouched
  local registry=$root/var/lib/poledrv/registry
  [ "$(stat -c %a "$registry")" = 755 ] || fail "the registry folder's mode is $(stat -c %a "$registry")"
  [ "$(stat -c %a "$registry/HKLM.reg")" = 644 ] || fail "the registry's mode is $(stat -c %a "$registry/HKLM.reg")"
  local server
  server=$(inroot env -u POLEDRV_REGISTRY reg query "$class_key" --value "" | sed -n 's/.*REG_SZ *//p')
  [ "$server" = "/usr/lib/$multiarch/libPOLEDRV.so.1" ] || fail "POLEDRV is registered as '$server'"
  inroot dpkg -S "$server" | grep -q '^libpoledrv1:' || fail "$server is no file of libpoledrv1"
  REG="inroot env -u POLEDRV_REGISTRY reg"
  for program in reg regsvr serialports poledisplay polesim polecfg; do
    inroot "$program" --version | grep -q "^$program (POLEDRV) " || fail "$program --version does not answer"
  done
  run inroot env -u POLEDRV_REGISTRY serialports list
  run inroot env -u POLEDRV_REGISTRY polecfg list
  # The reference a technician is sent to, on the headless till.
  inroot env MANPAGER=cat man 7 poledrv 2>/dev/null | grep -q "EXTENDED CODES" || fail "man 7 poledrv is not there"
  start_display "$root/tmp/sim" PRICE inroot_started env -u POLEDRV_REGISTRY polesim --state-dir /tmp/sim/state
  run inroot env -u POLEDRV_REGISTRY poledisplay --strict Open PRICE ";" ClaimDevice 1000 ";" \
    set DeviceEnabled true ";" DisplayText '"Installed tools"' 0 ";" Close
  screen_shows "Installed tools" || fail "poledisplay from the installed tools showed nothing"
  local price_com=$com

  # -- A screen for setup: the dialogs, without the development files.
  install poledrv-dialogs
  inroot poleprobe --version | grep -q "^poleprobe (POLEDRV) " || fail "poleprobe --version does not answer"
  # Each dialog starts and stays up with what it loads at run time: the
  # control object by its soname, POLECFG's dialog module.
  local dialog pid loaded
  for dialog in "poleprobe:libLineDisplayControl.so.1" "polecfg:polecfg_dialog.so"; do
    inroot_started env -u POLEDRV_REGISTRY QT_QPA_PLATFORM=offscreen "${dialog%%:*}" \
      >"$work/dialog.out" 2>"$work/dialog.err" &
    pid=$!
    loaded=no
    for _ in $(seq 300); do
      grep -qF "/${dialog#*:}" "/proc/$pid/maps" 2>/dev/null && { loaded=yes; break; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null || loaded="ended"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ "$loaded" = yes ] || { cat "$work/dialog.err"; fail "${dialog%%:*} did not come up with ${dialog#*:} ($loaded)"; }
  done

  # -- A developer: the example, as the README builds it.
  install liblinedisplay-dev
  local example=/usr/share/doc/liblinedisplay-dev/examples/priceLine
  run inroot cmake -S "$example" -B /tmp/with-cmake
  run inroot cmake --build /tmp/with-cmake
  grep -rq -- '-std=' "$root/tmp/with-cmake/CMakeFiles/priceline.dir/flags.make" &&
    fail "the CMake package asks for a language standard: $(grep -r -- '-std=' "$root/tmp/with-cmake/CMakeFiles/priceline.dir/flags.make")"
  run inroot env -u POLEDRV_REGISTRY /tmp/with-cmake/priceline PRICE "Coffee" "2.50" "7.90"
  screen_shows "Coffee         €2.50" || fail "the example built with CMake showed nothing"
  mkdir -p "$root/tmp/with-pc"
  cp "$root$example/priceLine.cpp" "$root/tmp/with-pc/"
  run inroot sh -c 'cd /tmp/with-pc && c++ -o priceline priceLine.cpp $(pkg-config --cflags --libs linedisplay)'
  run inroot env -u POLEDRV_REGISTRY /tmp/with-pc/priceline PRICE "Tea" "1.80"
  screen_shows "Tea            €1.80" || fail "the example built with pkg-config showed nothing"

  # -- A Python application: the README's example, on Debian's python3.
  install python3-linedisplay
  stop_display
  exec 7>&-
  start_display "$root/tmp/sim2" FrontCounter inroot_started env -u POLEDRV_REGISTRY polesim --state-dir /tmp/sim2/state
  python3 - "$source/README.md" "$root/tmp/example.py" <<'PY' || fail "the README has no Python example"
import re, sys, textwrap
section = open(sys.argv[1], encoding="utf-8").read().split("## Python applications", 1)[1]
open(sys.argv[2], "w", encoding="utf-8").write(textwrap.dedent(re.search(r"\n\n((?:    .*\n|\n)+)", section).group(1)))
PY
  mkfifo "$root/tmp/example.in"
  inroot_started env -u POLEDRV_REGISTRY python3 /tmp/example.py <"$root/tmp/example.in" >"$work/example.out" 2>&1 &
  pid=$!
  exec 8>"$root/tmp/example.in"
  screen_shows "Coffee         €2.50" ||
    { cat "$work/example.out"; tail -n 8 "$sim_out"; fail "the README's Python example showed nothing"; }
  echo >&8
  exec 8>&-
  wait "$pid" || { cat "$work/example.out"; fail "the README's Python example failed"; }
  inroot python3 -m pydoc linedisplay | grep -q last_failure_reason || fail "pydoc linedisplay does not show the module"

  # -- The display service, in a package of its own: its system user, its
  # settings as a conffile, its unit scored, and the program started as the
  # unit starts it (systemd does not run in the fresh root), on a private
  # socket and settings that serve the simulated display.
  install poledrv-service
  mine_untouched
  local f
  for f in usr/bin/poledrvd lib/systemd/system/poledrvd.service lib/systemd/system/poledrvd.socket \
           etc/poledrv/poledrvd.conf usr/share/man/man5/poledrvd.conf.5.gz usr/share/man/man8/poledrvd.8.gz \
           usr/share/poledrv-service/web/index.html usr/share/poledrv-service/web/poledrv-client.js \
           usr/share/poledrv-service/web/example/pos.html usr/share/doc/poledrv-service/service-security.md; do
    [ -e "$root/$f" ] || fail "poledrv-service lacks /$f"
  done
  # The web side's token, made by postinst: 64 hex digits that root and the
  # group poledrv read, and kept when the package is configured again.
  local token
  token=$(cat "$root/etc/poledrv/web-token" 2>/dev/null)
  [[ $token =~ ^[0-9a-f]{64}$ ]] || fail "the installed web token is not 64 hex digits"
  [ "$(inroot stat -c %a:%G /etc/poledrv/web-token)" = 640:poledrv ] ||
    fail "the web token's mode and group are $(inroot stat -c %a:%G /etc/poledrv/web-token)"
  run inroot dpkg-reconfigure poledrv-service
  [ "$(cat "$root/etc/poledrv/web-token")" = "$token" ] || fail "configuring again replaced the web token"
  inroot dpkg-query --showformat='${Conffiles}' --show poledrv-service | grep -q ' /etc/poledrv/poledrvd.conf ' ||
    fail "the settings are no conffile"
  inroot id -nG poledrv | grep -qw dialout || fail "the service's user poledrv is not in dialout"
  run inroot poledrvd --check --config /etc/poledrv/poledrvd.conf
  run bash "$source/tests/service/unit_security.sh" "$root/lib/systemd/system/poledrvd.service" 1.6
  local exec_start program
  exec_start=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/poledrvd.service")
  program=${exec_start%% *}
  [ "$program" = /usr/bin/poledrvd ] || fail "the unit starts $program"
  printf '[service]\nsocket = "/tmp/poledrvd.sock"\nsocket_group = ""\n[[display]]\nname = "FrontCounter"\nidle_rows = ["Served by poledrvd"]\n' \
    >"$root/tmp/poledrvd.conf"
  printf '[web]\nlisten = ["127.0.0.1"]\nport = 0\n' >>"$root/tmp/poledrvd.conf"
  inroot_started env -u POLEDRV_REGISTRY "$program" --foreground --config /tmp/poledrvd.conf >"$work/poledrvd.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do grep -q "FrontCounter: claimed" "$work/poledrvd.log" && break; sleep 0.1; done
  inroot poledrvd status --socket /tmp/poledrvd.sock >"$work/status" 2>&1 ||
    { cat "$work/poledrvd.log"; fail "poledrvd status failed: $(cat "$work/status")"; }
  grep -q "^FrontCounter: claimed" "$work/status" ||
    { cat "$work/status" "$work/poledrvd.log"; fail "the installed service did not claim the display"; }
  screen_shows "Served by poledrvd" || fail "the installed service's idle screen is not on the display"
  # The installed technician's page, over the web side.
  local web_port page
  web_port=$(sed -n 's|.*web: listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/poledrvd.log")
  [ -n "$web_port" ] || { cat "$work/poledrvd.log"; fail "the installed service's web side does not listen"; }
  grep -q "technician's page is missing" "$work/poledrvd.log" && fail "the installed service did not find its page"
  exec 3<>"/dev/tcp/127.0.0.1/$web_port"
  printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$web_port" >&3
  page=$(timeout 10 cat <&3)
  exec 3<&-
  [[ $page == "HTTP/1.1 200 OK"*"<title>"* ]] || fail "the technician's page was not served: ${page:0:200}"
  kill -TERM "$pid"
  wait "$pid" || fail "the installed service did not end cleanly on SIGTERM: $(cat "$work/poledrvd.log")"

  # -- Removing keeps the device entries and unregisters POLEDRV; purging
  # deletes the machine registry, and nothing else.
  stop_display
  run inroot dpkg --remove poledrv-service python3-linedisplay liblinedisplay-dev poledrv-dialogs libpoledrv1
  $REG query 'HKCR\POLEDRV.POSLDisplay.1' >/dev/null 2>&1 && fail "the ProgID is still registered after remove"
  $REG query "$device_key" --value Port | grep -q "COM$price_com" || fail "the device entry was lost on remove"
  mine_untouched
  run inroot dpkg --purge "${packages[@]}"
  [ ! -e "$root/var/lib/poledrv" ] || fail "purge left $(find "$root/var/lib/poledrv")"
  mine_untouched
  # What the packages held is gone from the root.
  for deb in "$out"/*.deb; do
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||; s|/$||' | while read -r path; do
      [ -n "$path" ] || continue
      if [ ! -d "$root/$path" ] && [ -e "$root/$path" -o -L "$root/$path" ] && [ ! -e "/$path" ]; then
        echo "$path"
      fi
    done
  done >"$work/left"
  [ -s "$work/left" ] && fail "purge left files of the packages: $(head -n 5 "$work/left")"
  # Of the machine's files, only the package system's own records, caches
  # and logs changed, and the user databases that hold the service's system
  # user (Debian keeps users after a purge).
  (cd "$upper" && find . ! -type d -printf '%P\n') |
    grep -vE '^(var/lib/(dpkg|apt|ucf)/|var/cache/|var/log/|etc/ld\.so\.cache$|run/|root/)' |
    grep -vxE 'etc/((passwd|group|shadow|gshadow|subuid|subgid)-?|\.pwd\.lock)' >"$work/touched"
  [ -s "$work/touched" ] && fail "the packages left files behind: $(head -n 5 "$work/touched")"
  echo "ok: debian: installed into a fresh root as the README says, every program started, both examples built and run, removed and purged"
}

case $check in
  install)
    work=$(mktemp -d "${TMPDIR:-/tmp}/poledrv-package.XXXXXX")
    trap 'stop_display; rm -rf "$work"' EXIT
    stage=$work/stage
    run cmake --install "$build" --prefix "$stage"
    for f in bin/poledisplay bin/polesim bin/reg bin/regsvr bin/serialports \
             include/poledrv/lineDisplayControl.h include/poledrv/oposConstants.h include/poledrv/com/automation.h \
             lib/$multiarch/pkgconfig/linedisplay.pc lib/$multiarch/cmake/LineDisplay/LineDisplayConfig.cmake \
             share/man/man1/poledisplay.1.gz share/man/man1/reg.1.gz share/man/man7/poledrv.7.gz \
             bin/poledrvd lib/systemd/system/poledrvd.service etc/poledrv/poledrvd.conf \
             share/poledrv-service/web/index.html share/poledrv-service/web/poledrv-client.js; do
      [ -e "$stage/$f" ] || fail "the install lacks $f"
    done
    soname=$(readelf -d "$stage/lib/$multiarch/libLineDisplayControl.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
    [ "$soname" = libLineDisplayControl.so.1 ] || fail "libLineDisplayControl's soname is '$soname'"

    # The example, built as an application developer would: find_package...
    run cmake -S "$source/examples/priceLine" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$stage"
    run cmake --build "$work/with-cmake"
    # ... and pkg-config, with the compiler's default standard.
    export PKG_CONFIG_PATH=$stage/lib/$multiarch/pkgconfig
    flags=$(pkg-config --cflags --libs linedisplay) || fail "pkg-config does not know linedisplay"
    grep -q -- -std <<<"$flags" && fail "linedisplay.pc forces a language standard: $flags"
    run c++ -o "$work/priceline-pc" "$source/examples/priceLine/priceLine.cpp" $flags

    # Both run against the staged service object and simulator.
    export POLEDRV_REGISTRY=$work/registry TMPDIR=$work
    mkdir -p "$POLEDRV_REGISTRY"
    run "$stage/bin/regsvr" "$stage/lib/$multiarch/libPOLEDRV.so.1"
    REG=$stage/bin/reg
    start_display "$work/sim" PRICE "$stage/bin/polesim" --state-dir "$work/sim/state"
    run "$work/with-cmake/priceline" PRICE "Coffee" "2.50" "7.90"
    screen_shows "Coffee         €2.50" || fail "the cmake-built example's line is not on the display"
    screen_shows "TOTAL          €7.90" || fail "the total is not on the display"
    LD_LIBRARY_PATH=$stage/lib/$multiarch run "$work/priceline-pc" PRICE "Tea" "1.80"
    screen_shows "Tea            €1.80" || fail "the pkg-config-built example's line is not on the display"
    echo "ok: staged install, example built with find_package and pkg-config, shown on the simulator"
    ;;

  debian)
    work=$(mktemp -d "${TMPDIR:-/tmp}/poledrv-package.XXXXXX")
    trap 'rm -rf "$work"' EXIT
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
      case " $runtime " in *" $p "*) run dpkg-deb -x "$deb" "$work/runtime" ;; esac
    done
    # What a headless till installs has the reference page and needs no Qt GUI.
    [ -e "$work/runtime/usr/share/man/man7/poledrv.7.gz" ] || fail "the runtime and tools lack poledrv(7)"
    # Stripped, the symbols in -dbgsym.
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
      readelf -d "$elf" | grep NEEDED | grep -qi qt && fail "${elf#"$work/runtime"} needs Qt"
    done < <(find "$work/runtime" -type f -print0)
    grep -qi libicu <<<"$(dpkg-deb -f "$out/libposhost1_"*.deb Depends)" || fail "libposhost1 does not depend on ICU"
    if ! lintian --fail-on error --tag-display-limit 0 "$out"/*.deb "$out"/*.ddeb >"$work/lintian" 2>&1; then
      cat "$work/lintian"; fail "lintian reports errors"
    fi
    # The README's table of packages names each package made, and no other.
    documented=$(sed -n '/^## Installing on a point-of-sale machine/,/^## /p' "$source/README.md" |
      sed -n 's/^| `\([a-z0-9.+-]*\)` |.*/\1/p' | sort)
    made=$(for deb in "$out"/*.deb; do dpkg-deb -f "$deb" Package; done | sort)
    [ "$documented" = "$made" ] || fail "the README's packages ($(echo $documented)) are not those made ($(echo $made))"

    # The fresh root, in a mount namespace that ends with the check.
    if [ -z "$python" ] || [ ! -x "$build/bin/poleprobe" ]; then
      echo "skipped: the fresh root needs every package, the dialogs and the Python module among them"
      exit $skip
    fi
    if ! unshare --mount --propagation private true 2>/dev/null; then
      echo "skipped: no mount namespace here for the fresh root (needs root)"
      exit $skip
    fi
    status=0
    unshare --mount --propagation private bash "$0" fresh-root "$source" "$build" "$out" "$work" || status=$?
    exit $status
    ;;
  fresh-root) fresh_root "$@" ;;
  *) fail "unknown check" ;;
esac
