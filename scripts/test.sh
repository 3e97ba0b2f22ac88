#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a release build (GCC), and a debug build (clang) with
# AddressSanitizer and UndefinedBehaviorSanitizer that halt on the first error, which holds the
# libFuzzer targets too. The tests of threads and run loops run a third time under ThreadSanitizer
# (only their binaries are built), and every fuzz target runs for a short bounded time
# (YK_FUZZ_SECONDS, default 20) under libFuzzer with the sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"

# The compiler cache keys on paths relative to the tree, so every checkout of it shares the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1

# Each phase's wall time, printed at the end.
phases=()
phase_start=$SECONDS
end_phase() {
  phases+=("$1 $((SECONDS - phase_start)) s")
  phase_start=$SECONDS
}

status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for cfg in release asan tsan; do
  echo "=== $cfg build"
  bash "$root/scripts/build.sh" "$cfg"
  end_phase "$cfg build"
  echo "=== $cfg tests"
  filter=()
  if [ "$cfg" = tsan ]; then
    # Suites that exercise several threads, labelled "threaded" where they are declared.
    filter=(-L threaded)
  elif [ "$cfg" = asan ]; then
    # Suites whose cost is Python alone (labelled "no_sanitizers") ran in the release pass.
    filter=(-LE no_sanitizers)
  fi
  # Two more tests than cores: many of them wait on their peers (servers, X, Python) rather than
  # compute.
  if ! ctest --test-dir "$root/build/$cfg" --output-on-failure -j "$(( $(nproc) + 2 ))" "${filter[@]}" | tee "$log"; then
    status=1
  fi
  # "100% tests passed, 0 tests failed out of 845"
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$summary" ]; then
    f=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    t=$(echo "$summary" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
    passed=$((passed + t - f))
    failed=$((failed + f))
  else
    status=1
  fi
  end_phase "$cfg tests"
done

echo "=== fuzz"
# The targets were built with the asan configuration above.
if ! bash "$root/scripts/fuzz.sh" "${YK_FUZZ_SECONDS:-20}"; then
  status=1
fi
end_phase "fuzz"

printf '=== phase: %s\n' "${phases[@]}"
echo "tests: $passed passed, $failed failed"
exit $status
