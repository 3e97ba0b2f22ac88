#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh release|asan|tsan [extra cmake args...]
#   release  GCC, optimised: the product's compiler; tests and benchmarks. The fuzz targets' seeds
#            run in the asan tree, through libFuzzer itself.
#   asan     clang, AddressSanitizer and UndefinedBehaviorSanitizer, -Wthread-safety: the tests and
#            the libFuzzer targets in one tree (scripts/fuzz.sh runs the targets built here).
#   tsan     clang (it compiles a third faster than GCC here), ThreadSanitizer: only the test
#            binaries that hold tests labelled "threaded".
# Unity builds (CMake's CMAKE_UNITY_BUILD) compile each target's sources in batches of 8 per
# translation unit, which saves a good part of a cold build's CPU time; YK_UNITY=0 compiles every
# file on its own again (for example to check that a file still builds alone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cfg=${1:-release}
shift || true

compiler=()
target=()
case "$cfg" in
  # The benchmarks build (and run) in the release configuration only.
  release) args=(-DCMAKE_BUILD_TYPE=Release -DYK_BUILD_FUZZ_REPLAY=OFF) ;;
  # Sanitizer reports need file and line only: -g1 keeps them and compiles faster than -g.
  asan)    compiler=(CC=clang CXX=clang++)
           args=(-DCMAKE_BUILD_TYPE=Debug -DYK_SANITIZE=ON -DYK_BUILD_FUZZ=ON -DYK_BUILD_BENCH=OFF
                 "-DCMAKE_CXX_FLAGS_DEBUG=-g1") ;;
  # The ThreadSanitizer pass runs the threaded suites alone, so it needs no seed replays either.
  tsan)    compiler=(CC=clang CXX=clang++)
           args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DYK_TSAN=ON -DYK_BUILD_BENCH=OFF -DYK_BUILD_FUZZ_REPLAY=OFF
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
           target=(--target yk_threaded_tests) ;;
  *) echo "usage: $0 release|asan|tsan" >&2; exit 2 ;;
esac

if [ "${YK_UNITY:-1}" = 0 ]; then
  args+=(-DCMAKE_UNITY_BUILD=OFF)
else
  args+=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)
fi

build="$root/build/$cfg"
# A tree configured with the other compiler (an older layout of these configurations) starts afresh:
# CMake cannot switch the compiler of an existing tree.
if [ -f "$build/CMakeCache.txt" ]; then
  had_clang=no
  grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt" && had_clang=yes
  want_clang=no
  [ ${#compiler[@]} -gt 0 ] && want_clang=yes
  [ "$had_clang" = "$want_clang" ] || rm -rf "$build"
fi
env "${compiler[@]}" cmake -S "$root" -B "$build" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" "${target[@]}"
