#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a release build, and a debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer that halt on the first error. The tests of
# threads and run loops run a third time under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# Suites that exercise several threads: the ThreadSanitizer pass runs these.
tsan_filter='Thread|Condition|RunLoop|Concurren|CrossThread'

status=0
for cfg in release asan tsan; do
  echo "=== $cfg build"
  bash "$root/scripts/build.sh" "$cfg"
  echo "=== $cfg tests"
  filter=()
  if [ "$cfg" = tsan ]; then
    filter=(-R "$tsan_filter")
  fi
  if ! ctest --test-dir "$root/build/$cfg" --output-on-failure -j "$(nproc)" "${filter[@]}"; then
    status=1
  fi
done
exit $status
