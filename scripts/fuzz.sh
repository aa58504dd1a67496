#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a fixed time.
#   scripts/fuzz.sh [seconds per target, default 20] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
cmake --preset fuzz
cmake --build --preset fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ls fuzz/corpus)
fi

for target in "${targets[@]}"; do
  work=$(mktemp -d)
  cp fuzz/corpus/"$target"/* "$work"/
  mkdir -p fuzz/findings/"$target"
  echo "== $target: ${seconds}s"
  status=0
  build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=fuzz/findings/"$target"/ "$work" >"$work.log" 2>&1 || status=$?
  grep -E "^(stat::number_of_executed_units|SUMMARY)|ERROR" "$work.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work.log" >&2
  fi
  rm -f "$work.log"
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "fuzz target $target failed; see fuzz/findings/$target" >&2
    exit 1
  fi
done
