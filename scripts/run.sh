#!/usr/bin/env bash
# Sets the machine up, builds the program (not its tests or benchmarks), and starts it with the
# given arguments (stdio by default; --transport http for the multi-user service).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh vantorel >&2
exec build/src/vantorel "$@"
