#!/usr/bin/env bash
# Configures and builds vantorel into build/, warnings as errors: the targets given (for example
# `vantorel`), or everything (the program, its tests and benchmarks) when none is given.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DVTR_WERROR=ON >/dev/null
if [ "$#" -gt 0 ]; then
  cmake --build build --target "$@"
else
  cmake --build build
fi
