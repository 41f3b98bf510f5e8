#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in demo mode.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"

export OSTREL_DEMO="${OSTREL_DEMO:-1}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a build/src/ostrel "$@"
fi
exec build/src/ostrel "$@"
