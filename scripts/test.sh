#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the fuzz targets with clang and libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 600
# The Windows build, and its test binary under Wine in a prefix of its own
# (Debian keeps the wine64 loader off PATH).
./scripts/check-windows.sh
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "test: $wine is missing (scripts/setup.sh installs wine64)" >&2; exit 1; }
(
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX="$(mktemp -d)"
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  begin=$SECONDS
  "$wine" wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  echo "windows tests: Wine prefix made in $((SECONDS - begin)) s"
  timeout 300 "$wine" build-windows/ostrel_windows_tests.exe --gtest_color=no
)

# clang 14 with libstdc++ 12 rejects some library features g++ accepts, so the
# fuzz targets are built with it on every run.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_FUZZ=ON
cmake --build build-fuzz -j "$JOBS" --target fuzz
# A short run of each target; new inputs go to a scratch folder, not the corpus.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"; name="${name#fuzz_}"
  mkdir -p "$scratch/$name" "fuzz/corpus/$name"
  if ! "$f" -max_total_time=15 -timeout=10 "$scratch/$name" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
    echo "fuzz target $name failed:"; tail -50 "$scratch/$name.log"; exit 1
  fi
done
echo "all tests passed"
