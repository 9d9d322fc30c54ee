#!/usr/bin/env bash
# run_fuzzers.sh BIN_DIR CORPUS_DIR OUT_DIR SECONDS [TARGET...]
# Runs every fuzz_* program of BIN_DIR (or only the TARGETs named) for
# SECONDS on a working copy of its seed corpus, FUZZ_JOBS of them at once
# (default: one per core). A crash, leak, sanitizer report or an input slower
# than a second leaves the input in OUT_DIR/<target>/ and makes the exit
# status 1. Prints one line per target: executions, coverage and the outcome.
set -uo pipefail
bin=$1 seeds=$2 out=$3 seconds=$4
shift 4
jobs=${FUZZ_JOBS:-$(nproc)}
mkdir -p "$out"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$bin"/fuzz_*; do
    [ -x "$program" ] && targets+=("${program##*/fuzz_}")
  done
fi

run_one() {
  local name=$1 work=$out/$1
  mkdir -p "$work/corpus"
  "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seeds/$name" >"$work/log.txt" 2>&1
  echo $? >"$work/status"
}

for name in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$name" ]; then
    echo "no fuzz target $name in $bin" >&2
    exit 2
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$name" &
done
wait

status=0
for name in "${targets[@]}"; do
  work=$out/$name log=$out/$name/log.txt
  result=$(cat "$work/status" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  corpus=$(find "$work/corpus" -type f | wc -l)
  if [ "$result" -eq 0 ]; then
    echo "$name: ok, ${runs:-?} runs in ${seconds} s, ${cov:-no coverage line}, corpus $corpus inputs"
  else
    status=1
    echo "$name: FAILED (exit $result), input left in $work/ - see $log"
    grep -m 3 -E 'ERROR|SUMMARY|timeout' "$log" | sed 's/^/    /'
  fi
done
exit $status
