#!/usr/bin/env bash
# Builds every libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer and runs
# each for a bounded time over its seed corpus: scripts/fuzz.sh [seconds per target, default 20].
# New inputs that libFuzzer finds go to a scratch directory, never into the checked-in corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build="$root/build/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DYK_BUILD_FUZZ=ON -DYK_SANITIZE=ON -DYK_BUILD_TESTS=OFF -DYK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

mapfile -t targets < <(find "$build/fuzz" -type f -name '*Fuzzer' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  corpus="$root/fuzz/corpus/$name"
  mkdir -p "$scratch/$name"
  echo "=== fuzz $name (${seconds}s)"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$scratch/$name-")
  dirs=("$scratch/$name")
  [ -d "$corpus" ] && dirs+=("$corpus")
  if ! "$exe" "${args[@]}" "${dirs[@]}" >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    echo "fuzz: $name FAILED"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$scratch/$name.log" | tail -n 2 || true
  fi
done
exit $status
