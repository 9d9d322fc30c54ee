#!/usr/bin/env bash
# debug_journal_test.sh BUILD_DIR
# Where the libraries' debug output goes, seen from a program run for real
# (poledisplay opening a device entry that does not exist):
#  - nowhere without POLEDRV_DEBUG, whatever standard error is;
#  - to standard error with POLEDRV_DEBUG=failures;
#  - to the journal, under the program's name and with the priority of a
#    failure, when standard error is the journal stream systemd names in
#    JOURNAL_STREAM; a JOURNAL_STREAM that names another file leaves it on
#    standard error.
# The journal is a socket of the test's own at the journal's address, in a
# mount namespace of its own (root only; skipped otherwise).
# Prints "ok: ..." on success, "not ok: ..." with the reason otherwise.
set -uo pipefail
build=$1
skip=77
if [ "${1:-}" != --inside ]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: no mount namespace here (needs root)"
    exit $skip
  fi
  exec unshare --mount --propagation private bash "$0" --inside "$build"
fi
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/poledrv-journal.XXXXXX")
listener=""
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null && wait "$listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "not ok: $*"; exit 1; }

# This namespace's own /run, with the journal's socket in it.
mount -t tmpfs tmpfs /run || fail "cannot mount a private /run"
mkdir -p /run/systemd/journal
python3 - "$work/entries" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/run/systemd/journal/socket")
open(sys.argv[1] + ".ready", "w").close()
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536).replace(b"\n", b"|") + b"\n")
PY
listener=$!
for _ in $(seq 100); do [ -e "$work/entries.ready" ] && break; sleep 0.05; done
[ -e "$work/entries.ready" ] || fail "the journal's socket did not come up"

export POLEDRV_REGISTRY=$work/registry POLEDRV_SYSFS_ROOT=$work/sys
mkdir -p "$POLEDRV_REGISTRY" "$POLEDRV_SYSFS_ROOT"
line='LineDisplay control: Open rc=109: there is no device entry "Nowhere"'

# run NAME [VARIABLE=VALUE...]: poledisplay with its standard error in
# $work/NAME.err, which JOURNAL_STREAM may name as "device:inode".
run() {
  local name=$1
  shift
  : >"$work/$name.err"
  env -u POLEDRV_DEBUG -u JOURNAL_STREAM "$@" "$build/bin/poledisplay" Open Nowhere \
    >"$work/$name.out" 2>>"$work/$name.err" || fail "poledisplay failed in case $name"
}
stream_of() { stat -c '%d:%i' "$1"; }
# Journal entries arrive as datagrams; each case waits for its own.
entries() { [ -e "$work/entries" ] && wc -l <"$work/entries" || echo 0; }

: >"$work/journal.err"
journal=$(stream_of "$work/journal.err")

run quiet
run quiet-journal JOURNAL_STREAM="$journal"
for name in quiet quiet-journal; do
  [ -s "$work/$name.err" ] && fail "case $name printed: $(cat "$work/$name.err")"
  grep -q 'why=' "$work/$name.out" || fail "case $name lost the program's own reason"
done

run stderr POLEDRV_DEBUG=failures
grep -qF "$line" "$work/stderr.err" || fail "POLEDRV_DEBUG=failures wrote no line: $(cat "$work/stderr.err")"

: >"$work/other.err"
run elsewhere POLEDRV_DEBUG=failures JOURNAL_STREAM="$(stream_of "$work/other.err")"
grep -qF "$line" "$work/elsewhere.err" || fail "a JOURNAL_STREAM of another file took the line off standard error"

before=$(entries)
[ "$before" = 0 ] || fail "the journal got entries before any case asked for it: $(cat "$work/entries")"
: >"$work/journal.err"
env -u POLEDRV_DEBUG POLEDRV_DEBUG=failures JOURNAL_STREAM="$journal" "$build/bin/poledisplay" Open Nowhere \
  >"$work/journal.out" 2>>"$work/journal.err" || fail "poledisplay failed under the journal"
for _ in $(seq 100); do [ "$(entries)" -gt 0 ] && break; sleep 0.05; done
[ -s "$work/journal.err" ] && fail "under the journal the line still went to standard error: $(cat "$work/journal.err")"
entry=$(head -n 1 "$work/entries")
for field in "MESSAGE=$line" "PRIORITY=5" "SYSLOG_IDENTIFIER=poledisplay"; do
  grep -qF "$field" <<<"$entry" || fail "the journal entry lacks $field: $entry"
done
echo "ok: quiet by default, on standard error when asked, in the journal under the program's name"
