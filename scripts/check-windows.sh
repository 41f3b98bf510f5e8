#!/usr/bin/env bash
# Checks that the Windows back-ends that use no Qt compile for Windows
# (syntax and types only: nothing is linked or run here).
set -euo pipefail
cd "$(dirname "$0")/.."

CXX=x86_64-w64-mingw32-g++-posix
command -v "$CXX" >/dev/null || { echo "check-windows: $CXX is missing (scripts/setup.sh installs it)" >&2; exit 1; }

# Only the header-only libraries these files reach, never the host's other headers.
inc="$(mktemp -d)"
trap 'rm -rf "$inc"' EXIT
ln -s /usr/include/tl "$inc/tl"
ln -s /usr/include/fmt "$inc/fmt"

files=(src/net/dns_win.cpp src/embed/port_owner.cpp src/platform/keychain_win.cpp src/platform/open_win.cpp src/platform/login_win.cpp src/platform/updater_win.cpp)
for f in "${files[@]}"; do
  "$CXX" -std=c++20 -fsyntax-only -Wall -Wextra -DFMT_HEADER_ONLY -DUNICODE -D_UNICODE -Isrc -I"$inc" "$f"
done
echo "check-windows: ${#files[@]} files compile for Windows"
