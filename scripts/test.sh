#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Data races: the node stress test (audio, actions and property changes on
# one node from several threads; several nodes sharing one model while one
# reloads) in a ThreadSanitizer build of its own.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRA_SANITIZE=thread \
  -DVEYRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target node_stress_tests
ctest --test-dir build-tsan -R '^node_stress_tests$' --output-on-failure

# The training code's quick tests, with the native batch tools built so that
# the node's feature extractor is checked against the Python reference.
scripts/setup.sh --training
cmake -S . -B build-training -DCMAKE_BUILD_TYPE=Release -DVEYRA_BUILD_TESTS=OFF \
  -DVEYRA_BUILD_BENCHMARKS=OFF -DVEYRA_BUILD_TRAINING_TOOLS=ON >/dev/null
cmake --build build-training -j"$(nproc)" --target veyra_train_prepare veyra_train_evaluate
OMP_NUM_THREADS=2 /usr/bin/python3 -m unittest discover -s training/tests
