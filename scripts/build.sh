#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh release|asan|tsan [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cfg=${1:-release}
shift || true

case "$cfg" in
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  # The benchmarks build (and run) in the release configuration only; the ThreadSanitizer pass runs
  # the threaded suites alone, so it needs no seed replays either.
  # Sanitizer reports need file and line only: -g1 keeps them and compiles faster than -g.
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DYK_SANITIZE=ON -DYK_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_DEBUG=-g1") ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DYK_TSAN=ON -DYK_BUILD_BENCH=OFF -DYK_BUILD_FUZZ_REPLAY=OFF
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG") ;;
  *) echo "usage: $0 release|asan|tsan" >&2; exit 2 ;;
esac

build="$root/build/$cfg"
cmake -S "$root" -B "$build" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
