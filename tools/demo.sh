#!/usr/bin/env bash
# The demo: POLEDRV driving a simulated KR412 2 x 20 display through the
# control object, step by step, with the display shown after each step.
#   tools/demo.sh BUILDDIR [SCRIPT]
# BUILDDIR holds bin/ and lib/ of a build; SCRIPT is a poledisplay script
# (default tools/poledisplay/demo.script) whose "# show: CAPTION" lines print
# the simulated display, and "# show after N frames: CAPTION" lines the
# display as the N-th frame since the command above left it. Everything the demo makes (registry, simulator
# state, pipes) lives in one temporary directory, removed at the end, and no
# process it starts outlives it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: demo.sh BUILDDIR [SCRIPT]}
script=${2:-$here/poledisplay/demo.script}
build=$(cd "$build" && pwd)
bin=$build/bin
lib=$build/lib
for tool in regsvr reg polesim poledisplay serialports; do
  [ -x "$bin/$tool" ] || { echo "demo: $bin/$tool is missing; build first (./run build)" >&2; exit 1; }
done
[ -r "$script" ] || { echo "demo: cannot read $script" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/poledrv-demo.XXXXXX")
sim_pid=""
pd_pid=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # Closing the pipes ends both programs; a signal ends one that is stuck.
  for fd in ${pd_in:-} ${pd_out:-} ${sim_in:-} ${sim_out:-}; do { exec {fd}>&-; } 2>/dev/null || true; done
  for pid in $pd_pid $sim_pid; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export POLEDRV_REGISTRY=$work/registry
export TMPDIR=$work/tmp
mkdir -p "$POLEDRV_REGISTRY" "$TMPDIR" "$work/sim"

device=KR412
device_key="HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\$device"

# The first COM number from 7 up that the registry does not map yet.
com=7
while "$bin/serialports" list | grep -q "^COM$com "; do com=$((com + 1)); done

echo "POLEDRV demo: a KR412 2 x 20 line display simulated on COM$com"
echo "(private registry in $work, removed at the end)"
echo

"$bin/regsvr" "$lib/libPOLEDRV.so" >/dev/null
"$bin/reg" add "$device_key" --data POLEDRV.POSLDisplay.1 >/dev/null
for pair in DeviceModel=KR412 Port=COM$com BaudRate=9600; do
  "$bin/reg" add "$device_key" --value "${pair%%=*}" --data "${pair#*=}" >/dev/null
done

# The simulator and poledisplay each talk through a pair of pipes.
mkfifo "$work/sim.in" "$work/sim.out" "$work/pd.in" "$work/pd.out"
"$bin/polesim" --model KR412 --size 2x20 --com "$com" --state-dir "$work/sim" \
  <"$work/sim.in" >"$work/sim.out" &
sim_pid=$!
exec {sim_in}>"$work/sim.in"
exec {sim_out}<"$work/sim.out"
# Its first line says the port is registered and the display listens.
if ! IFS= read -r -t 20 -u "$sim_out" ready; then
  echo "demo: the simulator did not start" >&2
  exit 1
fi
case $ready in COM$com\ *) ;; *) echo "demo: unexpected simulator answer: $ready" >&2; exit 1 ;; esac

"$bin/poledisplay" --script - <"$work/pd.in" >"$work/pd.out" &
pd_pid=$!
exec {pd_in}>"$work/pd.in"
exec {pd_out}<"$work/pd.out"

# One rendering of the simulated display: a header line naming the size,
# then per row a border, the row and maybe a line of reverse marks, and a
# closing border. The first line may take up to `first_wait` seconds; one
# that is not a header is kept in `screen` as the simulator's reason.
read_screen() {
  local first_wait=${1:-10} line rows r
  IFS= read -r -t "$first_wait" -u "$sim_out" line || return 1
  screen=$line$'\n'
  rows=$(sed -n 's/^[^ ]* fw [^ ]*  \([0-9]*\)x[0-9]*.*/\1/p' <<<"$line")
  [ -n "$rows" ] || return 1
  IFS= read -r -t 10 -u "$sim_out" line || return 1
  screen+=$line$'\n'
  for ((r = 0; r < rows; r++)); do
    IFS= read -r -t 10 -u "$sim_out" line || return 1
    screen+=$line$'\n'
    IFS= read -r -t 10 -u "$sim_out" line || return 1
    screen+=$line$'\n'
    if [[ $line == :* ]]; then
      IFS= read -r -t 10 -u "$sim_out" line || return 1
      screen+=$line$'\n'
    fi
  done
}

# The display once it has taken in what was sent: two renderings alike, or
# the latest when it keeps moving.
show() {
  local previous="" tries=5
  while ((tries-- > 0)); do
    sleep 0.15
    echo show >&"$sim_in"
    read_screen || { echo "demo: no picture from the simulator: ${screen:-nothing}" >&2; return 1; }
    [ "$screen" = "$previous" ] && break
    previous=$screen
  done
  printf '%s' "$screen" | sed 's/^/    /'
}

# The service object rewrites the whole screen from its first cell for
# every step of a marquee and of blinking: the simulator counts these
# frames. `mark` is the count before the last command to poledisplay, once
# the display has taken in everything sent before it, so that the picture
# N frames on is the display after exactly N frames since that command,
# however late it is taken.
mark=0
take_mark() {
  local word count
  echo frames >&"$sim_in"
  IFS=' ' read -r -t 20 -u "$sim_out" word count || { echo "demo: the simulator does not count frames" >&2; return 1; }
  [[ $word == frames && $count =~ ^[0-9]+$ ]] || { echo "demo: unexpected simulator answer: $word $count" >&2; return 1; }
  mark=$count
}
show_after_frames() {
  echo "show frame $((mark + $1))" >&"$sim_in"
  # The simulator waits up to 20 s for the frame after it.
  read_screen 30 || { echo "demo: no picture from the simulator: ${screen:-nothing}" >&2; return 1; }
  printf '%s' "$screen" | sed 's/^/    /'
}

# poledisplay answers each command with one line; events come in between.
reply() {
  local line
  while IFS= read -r -t 60 -u "$pd_out" line; do
    echo "  $line"
    [[ $line == "event "* ]] && continue
    return 0
  done
  echo "demo: poledisplay ended early" >&2
  return 1
}

# What the service object's status monitor reports after a change of the
# simulated display: printed as poledisplay prints it.
status_update() {
  local line
  if IFS= read -r -t 10 -u "$pd_out" line; then
    echo "  $line"
  else
    echo "  (no status update)"
  fi
}

while IFS= read -r line || [ -n "$line" ]; do
  trimmed=${line#"${line%%[![:space:]]*}"}
  case $trimmed in
    "# show:"*)
      caption=${trimmed#"# show:"}
      echo "== ${caption# } =="
      show
      echo
      ;;
    "# show after "*)
      frames=${trimmed#"# show after "}
      caption=${frames#*:}
      frames=${frames%%[!0-9]*}
      [ -n "$frames" ] || { echo "demo: a frame count wanted: $trimmed" >&2; exit 1; }
      echo "== ${caption# } =="
      show_after_frames "$frames"
      echo
      ;;
    "# sim:"*)
      command=${trimmed#"# sim:"}
      command=${command# }
      echo "[simulator: $command]"
      echo "$command" >&"$sim_in"
      # A replugged display names its new pseudo-terminal.
      if [ "$command" = replug ]; then IFS= read -r -t 10 -u "$sim_out" _ || true; fi
      status_update
      ;;
    "" | "#"*) ;;
    *)
      echo "> $trimmed"
      word=${trimmed%%[[:space:]]*}
      if [ "${word,,}" = sleep ]; then
        # A pause for the eye: the demo takes it itself, so that poledisplay
        # has done every command sent when the next mark is taken.
        read -r _ ms _ <<<"$trimmed"
        [[ ${ms:-} =~ ^[0-9]+$ ]] || ms=0
        sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
      else
        take_mark
        printf '%s\n' "$trimmed" >&"$pd_in"
        reply
      fi
      ;;
  esac
done <"$script"

# The end of the script ends poledisplay, which closes what is still open.
exec {pd_in}>&-
while IFS= read -r -t 30 -u "$pd_out" line; do echo "  $line"; done
wait "$pd_pid" || { status=$?; echo "demo: poledisplay ended with status $status" >&2; exit "$status"; }
pd_pid=""
echo quit >&"$sim_in"
wait "$sim_pid" || true
sim_pid=""
echo "Done."

