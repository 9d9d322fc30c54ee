#!/usr/bin/env bash
# run_fuzzers.sh BIN_DIR CORPUS_DIR OUT_DIR SECONDS
# Runs every fuzz_* program of BIN_DIR for SECONDS on a working copy of its
# seed corpus. A crash, leak, sanitizer report or an input slower than a
# second leaves the input in OUT_DIR/<target>/ and makes the exit status 1.
# Prints one line per target: executions, coverage and the outcome.
set -uo pipefail
bin=$1 seeds=$2 out=$3 seconds=$4
status=0
mkdir -p "$out"
for program in "$bin"/fuzz_*; do
  [ -x "$program" ] || continue
  name=${program##*/fuzz_}
  work=$out/$name
  mkdir -p "$work/corpus"
  log=$work/log.txt
  "$program" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seeds/$name" >"$log" 2>&1
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  if [ "$result" -eq 0 ]; then
    echo "$name: ok, ${runs:-?} runs, ${cov:-no coverage line}"
  else
    status=1
    echo "$name: FAILED (exit $result), input left in $work/ - see $log"
    grep -m 3 -E 'ERROR|SUMMARY|timeout' "$log" | sed 's/^/    /'
  fi
done
exit $status
