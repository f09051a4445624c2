#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
# the plain build (warnings as errors), the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the node stress test under ThreadSanitizer,
# the Windows build's suite under Wine with its package, and a bounded run of
# the node's fuzz target.
# VEYRA_FUZZ_SECONDS sets the fuzz run's length (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
jobs=$(nproc)

scripts/build.sh -DVEYRA_WARNINGS_AS_ERRORS=ON
ctest --test-dir build --output-on-failure -j"$jobs"

# Memory errors, leaks and undefined behaviour: the whole suite again in a
# build of its own. ctest passes ONNX Runtime's leak suppressions itself.
# The install checks are left to the plain build: they run the installed
# command with an empty environment, out of reach of the suppressions, and
# packaging an instrumented build tells nothing.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRA_SANITIZE=address,undefined \
  -DVEYRA_BUILD_BENCHMARKS=OFF -DVEYRA_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" --exclude-regex '^install\.'

# Data races: the node stress test (audio, actions and property changes on
# one node from several threads; several nodes sharing one model while one
# reloads) in a ThreadSanitizer build of its own.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRA_SANITIZE=thread \
  -DVEYRA_BUILD_BENCHMARKS=OFF -DVEYRA_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target node_stress_tests
ctest --test-dir build-tsan -R '^node_stress_tests$' --output-on-failure

# The Windows build: cross-built with MinGW-w64, the whole suite under Wine,
# and the Windows package, whose veyra.exe must answer as build/bin/veyra does.
scripts/windows.sh

# The training code's quick tests, with the native batch tools built so that
# the node's feature extractor is checked against the Python reference.
scripts/setup.sh --training
cmake -S . -B build-training -DCMAKE_BUILD_TYPE=Release -DVEYRA_BUILD_TESTS=OFF \
  -DVEYRA_BUILD_BENCHMARKS=OFF -DVEYRA_BUILD_TRAINING_TOOLS=ON >/dev/null
cmake --build build-training -j"$(nproc)" --target veyra_train_prepare veyra_train_evaluate
OMP_NUM_THREADS=2 /usr/bin/python3 -m unittest discover -s training/tests

# Hostile hosts: the node's fuzz target (clang, libFuzzer, ASan and UBSan)
# from the committed corpus for a bounded time. New inputs it finds, and any
# crashing input, go to build-fuzz/, never into the source tree. Leaks are
# checked once at exit, not after every input: ONNX Runtime's caches made
# that check run (and find nothing) on most inputs, at a fifth of the speed.
# Not built with -Werror: clang warns about the vector ABI of the AVX-512
# kernel, whose -mno-fma turns AVX-512 off under clang; the gcc builds above
# hold the line on warnings.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEYRA_SANITIZE=address,undefined -DVEYRA_BUILD_FUZZERS=ON -DVEYRA_BUILD_TESTS=OFF \
  -DVEYRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target node_fuzzer
mkdir -p build-fuzz/corpus
LSAN_OPTIONS="suppressions=$PWD/tests/host/onnx/onnxruntime.lsan.supp" \
  build-fuzz/bin/node_fuzzer build-fuzz/corpus fuzz/corpus \
  -max_total_time="${VEYRA_FUZZ_SECONDS:-60}" -rss_limit_mb=4096 -detect_leaks=0 \
  -artifact_prefix=build-fuzz/ -print_final_stats=1
