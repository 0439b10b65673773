#!/usr/bin/env bash
# Configures and builds vantorel, its tests and benchmarks into build/, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DVTR_WERROR=ON >/dev/null
cmake --build build
