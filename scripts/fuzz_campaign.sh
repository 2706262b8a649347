#!/usr/bin/env bash
# Runs every fuzz target for a given time (seconds each, default 600), from
# its corpus in fuzz/corpus/NAME; new inputs collect in build-fuzz/corpus/NAME
# and crashes in build-fuzz/crashes/NAME. Prints each target's rate.
#   scripts/fuzz_campaign.sh [SECONDS] [TARGET...]
#   scripts/fuzz_campaign.sh --help    this text
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/usage.sh
USAGE_WORDS=ANY usage_check "$@"
seconds=${1:-600}
shift || true
scripts/fuzz_build.sh
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in build-fuzz/bin/fuzz_*; do targets+=("$(basename "$f")"); done
fi
failed=0
printf '%-24s %10s %12s %s\n' target inputs inputs/s result
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  bin=build-fuzz/bin/fuzz_$name
  [ -x "$bin" ] || { echo "no target $name" >&2; exit 2; }
  work=build-fuzz/corpus/$name
  crashes=build-fuzz/crashes/$name
  mkdir -p "$work" "$crashes"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  log=build-fuzz/campaign_$name.log
  result=ok
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$work" "${seeds[@]}" >"$log" 2>&1 || { result=FAILED; failed=1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-24s %10s %12s %s\n' "$name" "${runs:-?}" "${rate:-?}" "$result"
  [ "$result" = ok ] || tail -30 "$log"
done
exit $failed
