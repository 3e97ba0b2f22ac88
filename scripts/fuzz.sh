#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time over its seed corpus: scripts/fuzz.sh [seconds per
# target, default 20]. The whole pass keeps to YK_FUZZ_BUDGET seconds (default 240): with more
# targets than that allows on this machine's cores, each target gets its share (at least 5 s). The targets are built in the asan tree (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), together with the tests, by scripts/build.sh asan; an asan tree that
# is up to date is not built again. New inputs that libFuzzer finds go to a scratch directory,
# never into the checked-in corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build="$root/build/asan"

bash "$root/scripts/build.sh" asan

mapfile -t targets < <(find "$build/fuzz" -type f -name '*Fuzzer' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One target per core at a time: each run is bounded by its own time, so the whole pass takes
# about (targets / cores) x seconds.
run_one() {
  local exe=$1 name corpus
  name=$(basename "$exe")
  corpus="$root/fuzz/corpus/$name"
  mkdir -p "$scratch/$name"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$scratch/$name-")
  local dirs=("$scratch/$name")
  [ -d "$corpus" ] && dirs+=("$corpus")
  if ! "$exe" "${args[@]}" "${dirs[@]}" >"$scratch/$name.log" 2>&1; then
    echo "=== fuzz $name (${seconds}s)"
    tail -n 60 "$scratch/$name.log"
    echo "fuzz: $name FAILED"
    return 1
  fi
  echo "=== fuzz $name (${seconds}s): $(grep -a -E 'stat::number_of_executed_units' "$scratch/$name.log" | tail -n 1)"
}
export -f run_one
export root scratch seconds

jobs=$(nproc)
budget=${YK_FUZZ_BUDGET:-240}
share=$(( budget * jobs / ${#targets[@]} ))
[ "$share" -lt 5 ] && share=5
[ "$share" -lt "$seconds" ] && seconds=$share
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
export seconds
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {} || status=1
exit $status
