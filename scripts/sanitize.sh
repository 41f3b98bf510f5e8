#!/usr/bin/env bash
# Builds with ThreadSanitizer (build-tsan) and with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), and runs every test under each.
# Not part of the test command: it takes long.
#
#   scripts/sanitize.sh [--drop] [tsan|asan]...   (both when none is named)
#
# --drop deletes each build folder once its tests have run, so that the two
# trees are never on the disk at once.
# JOBS (default 8) bounds the build, TEST_JOBS (default half of JOBS) the
# tests run at once. A sanitizer
# report fails the test it appears in; the suppression files beside this
# script name only frames inside uninstrumented system libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

JOBS="${JOBS:-8}"
TEST_JOBS="${TEST_JOBS:-$((JOBS / 2 > 0 ? JOBS / 2 : 1))}"
drop=0
kinds=()
for a in "$@"; do
  case "$a" in
    --drop) drop=1 ;;
    *) kinds+=("$a") ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(tsan asan)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The components without Qt are built and tested first, so that their reports
# come before the long Qt build.
core_tests=(base net mime store imap imapserver demo ui_core oauth accounts logos ai embed engine)

# Runs the tests of the components without Qt, one test folder at a time: a
# ctest over the whole tree would list the tests of binaries still linking.
core_ctest() {
  local c st=0
  for c in "${core_tests[@]}"; do
    ctest "${args[@]}" --test-dir "$dir/tests/${c/_//}" || st=1
  done
  return $st
}

# Labels run on their own, with what the sanitizer needs for them.
declare -A alone
# Mesa's software GL driver, which Qt's xcb GL integration loads into a process
# with windows on the tests' X server, is unloaded when the display closes and
# takes the only pointers to three blocks of its own with it: the leak check
# finds them in an "<unknown module>" that no suppression can name. Kept
# loaded, they are held as Mesa holds them. (The driver does not define
# malloc, so the tool's allocator still serves it.)
mesa="/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so"
alone[asan]='program'

status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    tsan) option=-DOSTREL_TSAN=ON ;;
    asan) option=-DOSTREL_ASAN=ON ;;
    *) echo "unknown sanitizer $kind (tsan or asan)" >&2; exit 2 ;;
  esac
  dir="build-$kind"
  start=$(date +%s)
  # Compressed debug sections and thin archives keep the tree small on a
  # shared disk; the compile flags, and so the cache's hits, are unchanged.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BENCH=OFF "$option" "${launcher[@]}" \
    "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--compress-debug-sections=zlib" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,--compress-debug-sections=zlib" \
    "-DCMAKE_CXX_ARCHIVE_CREATE=<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>"

  # Every process writes its reports to a file of its own, the program and
  # the servers the tests start as well as the tests, so none goes unseen.
  reports="$root/$dir/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  # Qt, GLib, cpp-httplib and the other system libraries are not built with
  # ThreadSanitizer: what they copy or free through the tool's interceptors
  # is not checked (their own threads' hand-overs use locks it cannot see).
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$root/scripts/sanitize/tsan.supp log_path=$reports/tsan"
  # Chromium inside Qt WebEngine frees some objects with the size of a base
  # class; the tool has no suppression for that kind, so it is off for all.
  export ASAN_OPTIONS="halt_on_error=1 detect_stack_use_after_return=1 strict_init_order=1 new_delete_type_mismatch=0 log_path=$reports/asan"
  export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 log_path=$reports/ubsan"
  # A process whose leaks were all suppressed writes no file of its own.
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitize/lsan.supp print_suppressions=0"
  args=(--output-on-failure -j "$TEST_JOBS")

  failed=()
  targets=()
  for c in "${core_tests[@]}"; do targets+=("ostrel_${c}_tests"); done
  cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
  # Their tests run while the rest builds; the build leaves their binaries be.
  core_ctest >"$dir/core-tests.log" 2>&1 &
  core=$!
  built=0
  cmake --build "$dir" -j "$JOBS" || built=$?
  core_status=0
  wait "$core" || core_status=$?
  cat "$dir/core-tests.log"
  [ "$core_status" = 0 ] || failed+=(core)
  echo "$kind: the components without Qt tested after $(( $(date +%s) - start )) s"
  if [ "$built" = 0 ]; then
    apart="${alone[$kind]:-}"
    others="^($(IFS='|'; echo "${core_tests[*]}")${apart:+|$apart})\$"
    ctest "${args[@]}" --test-dir "$dir" -LE "$others" || failed+=(qt)
    if [ -n "$apart" ]; then
      [ -f "$mesa" ] || { echo "missing $mesa (Mesa's GL driver, with Xvfb)" >&2; exit 1; }
      LD_PRELOAD="$mesa" ASAN_OPTIONS="$ASAN_OPTIONS verify_asan_link_order=0" \
        ctest "${args[@]}" --test-dir "$dir" -L "^($apart)\$" || failed+=("$apart")
    fi
  else
    failed+=(build)
  fi
  if [ -n "$(ls -A "$reports")" ]; then
    for f in "$reports"/*; do echo "== $f"; cat "$f"; done
    failed+=(reports)
  fi
  if [ ${#failed[@]} -eq 0 ]; then
    echo "$kind: every test passed in $(( $(date +%s) - start )) s"
  else
    echo "$kind: failures in ${failed[*]} (after $(( $(date +%s) - start )) s)"
    status=1
  fi
  [ "$drop" = 0 ] || rm -rf "$dir"
done
exit $status
