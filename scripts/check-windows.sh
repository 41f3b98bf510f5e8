#!/usr/bin/env bash
# The Windows build: cross-builds with MinGW-w64 the Windows back-ends that
# need no Qt and whose libraries can be had (tests/windows: base without its
# ICU and OpenSSL parts, processes, Credential Manager, Run key, DNS, opening
# and attachment folders, the updater's loader) with their test binary, which
# scripts/test.sh runs under Wine. What cannot be linked for Windows here (the
# Qt files, and code on OpenSSL, SQLite or ICU) is compiled for Windows
# without linking: syntax and types against the headers' Windows branches.
set -euo pipefail
cd "$(dirname "$0")/.."

CXX=x86_64-w64-mingw32-g++-posix
command -v "$CXX" >/dev/null || { echo "check-windows: $CXX is missing (scripts/setup.sh installs it)" >&2; exit 1; }
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "check-windows: /usr/src/googletest is missing (scripts/setup.sh installs googletest)" >&2; exit 1; }

JOBS="${JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S tests/windows -B build-windows -G Ninja --toolchain "$PWD/cmake/mingw-w64.cmake" "${launcher[@]}" --log-level=WARNING
cmake --build build-windows -j "$JOBS"

# Only the headers these files reach, never the host's other headers.
inc="$(mktemp -d)"
trap 'rm -rf "$inc"' EXIT
for d in tl fmt nlohmann re2 absl httplib.h openssl; do ln -s "/usr/include/$d" "$inc/$d"; done
mkdir "$inc/arch"
ln -s /usr/include/x86_64-linux-gnu/openssl "$inc/arch/openssl"
qt=/usr/include/x86_64-linux-gnu/qt6
qtinc=(-isystem "$qt")
for m in QtCore QtGui QtWidgets QtNetwork QtDBus QtSvg QtWebEngineCore QtWebEngineWidgets; do qtinc+=(-isystem "$qt/$m"); done

# Windows branches that need Qt for Windows or libraries Debian has no MinGW
# build of: checked, never linked or run here.
files=(
  src/platform/notifications_win.cpp src/platform/single_instance.cpp src/platform/paths.cpp
  src/ui/webview/qt.cpp src/ui/controls/shortcuts.cpp
  src/app/shell/startup.cpp src/app/reader/attachments.cpp src/app/panes/explore_pane.cpp src/app/settings/views/settings.cpp src/main.cpp
  src/ai/find.cpp src/ai/run.cpp src/embed/download.cpp src/engine/cache.cpp src/net/http_server.cpp src/net/roots_win.cpp src/embed/port_owner.cpp
)
check() {
  "$CXX" -std=c++20 -fsyntax-only -Wall -Wextra -Wno-missing-field-initializers -DFMT_HEADER_ONLY -DUNICODE -D_UNICODE -DNOMINMAX \
    -DQT_NO_EMIT -DOSTREL_VERSION='""' -DCPPHTTPLIB_OPENSSL_SUPPORT \
    -Isrc -I"$inc" -idirafter "$inc/arch" "${qtinc[@]}" "$1"
}
pids=()
for f in "${files[@]}"; do
  check "$f" &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
[ "$failed" -eq 0 ] || { echo "check-windows: a file does not compile for Windows (above)" >&2; exit 1; }
echo "check-windows: the Windows back-ends built; ${#files[@]} more files compile for Windows"
