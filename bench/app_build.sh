#!/usr/bin/env bash
# The application layer's build times at two commits, measured one after the
# other on this machine: the layer built from scratch (everything below it
# built first), then the rebuild after touching one feature header.
#   bench/app_build.sh BEFORE:HEADER AFTER:HEADER [JOBS]
# HEADER is the path, in that commit, of the header to touch. The libraries
# below the layer come from the compiler cache when there is one; the
# measured builds never do, so both commits compile everything they time.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 COMMIT:HEADER COMMIT:HEADER [JOBS]" >&2; exit 2; }
cd "$(dirname "$0")/.."
jobs="${3:-$(nproc)}"
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
root="$(mktemp -d /tmp/ostrel-app-build-XXXXXX)"
trap 'for w in "$root"/*/; do git worktree remove --force "$w" 2>/dev/null || true; done; rm -rf "$root"' EXIT

# Runs the command with its output in the file $1; prints the seconds taken.
seconds() { local log="$1" t0=$SECONDS; shift; "$@" >"$log"; echo $((SECONDS - t0)); }

for arg in "$1" "$2"; do
  commit="${arg%%:*}" header="${arg#*:}"
  tree="$root/$commit"
  git worktree add -q --detach "$tree" "$commit"
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
  # Everything the layer is built on: the libraries outside src/app.
  below=$(ninja -C "$tree/build" -t targets all | grep -o '^src/[^:]*\.a' | grep -v '^src/app/' | sort -u)
  ninja -C "$tree/build" -j "$jobs" $below >/dev/null
  full=$(CCACHE_DISABLE=1 seconds "$root/full.log" ninja -C "$tree/build" -j "$jobs" ostrel)
  touch "$tree/$header"
  again=$(CCACHE_DISABLE=1 seconds "$root/again.log" ninja -C "$tree/build" -j "$jobs" ostrel)
  files=$(grep -c 'Building CXX' "$root/again.log" || true)
  echo "$commit: layer from scratch ${full} s; after touching $header ${again} s ($files files compiled)"
  git worktree remove --force "$tree"
done
