#!/usr/bin/env bash
# unit_security.sh UNIT MAX: systemd-analyze scores the unit's exposure
# (0 safest, 10 unsafe) offline, without a running systemd; the score must
# be MAX or lower, as docs/service-design.md states. Prints "ok: ..." with
# the score, "not ok: ..." with the reason otherwise.
set -uo pipefail
unit=$1 max=$2
analyze=$(command -v systemd-analyze) || { echo "not ok: systemd-analyze is missing: install the package systemd (./run deps)"; exit 1; }
out=$("$analyze" security --offline=true --no-pager "$unit" 2>&1)
line=$(grep 'Overall exposure level' <<<"$out")
[ -n "$line" ] || { echo "$out"; echo "not ok: systemd-analyze gave no score for $unit"; exit 1; }
score=$(sed -E 's/.*: ([0-9]+\.[0-9]+) ([A-Z]+).*/\1/' <<<"$line")
level=$(sed -E 's/.*: ([0-9]+\.[0-9]+) ([A-Z]+).*/\2/' <<<"$line")
case $level in
  PERFECT|SAFE|OK) ;;
  *) echo "$out"; echo "not ok: $unit scores $score $level, worse than OK"; exit 1 ;;
esac
awk -v s="$score" -v m="$max" 'BEGIN { exit !(s <= m) }' || { echo "$out" | grep '✗'; echo "not ok: $unit scores $score $level, above the $max the documentation gives"; exit 1; }
echo "ok: $unit scores $score $level (at most $max)"
