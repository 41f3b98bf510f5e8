#!/usr/bin/env bash
# The program left running in demo mode, with a new message every 10 s sent
# through the demo SMTP server, and its resident memory, thread count and
# open descriptors written every 5 minutes as a series.
#
#   bench/program/long_run.sh [build folder] [minutes] > series.tsv
#
# The columns: minutes since start, RSS in MB, threads, open descriptors,
# messages sent, messages in the program's store, the machine's load
# average, the RSS in MB of the program's child processes (the web view's)
# counted apart, then the program's RSS split into its anonymous memory, its
# pages of mapped files (the program and its libraries: the system drops them
# and reads them back as it needs memory elsewhere, which moves the RSS by
# tens of MB on a busy machine) and its shared memory (the X server's image
# of the window).
# LONG_RUN_SAMPLE (seconds, 300) and LONG_RUN_SEND (seconds, 10) change the
# intervals for a quick try. LONG_RUN_HEAP=1 adds the allocator's own count
# (glibc's malloc_stats through gdb, which stops the program for a moment):
# the MB it holds from the system and the MB of it in use, mmapped blocks
# included. LONG_RUN_PROFILE=FILE with LONG_RUN_PROFILE_AT (minutes, 5)
# attaches heaptrack to the program at that minute and records into FILE.zst
# until the end: what it still holds then was allocated during the window,
# the growth itself without the start's allocations.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
minutes="${2:-60}"
sample="${LONG_RUN_SAMPLE:-300}"
every="${LONG_RUN_SEND:-10}"
bin="$build/src/ostrel"
[ -x "$bin" ] || { echo "no program at $bin" >&2; exit 1; }
for tool in Xvfb curl sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

dir="$(mktemp -d /tmp/ostrel-longrun-XXXXXX)"
xpid="" ppid_="" tpid=""
finish() {
  # Under heaptrack the program is killed, not asked to end: what its
  # shutdown frees would otherwise drop out of what was held.
  [ -n "$ppid_" ] && kill ${tpid:+-KILL} "$ppid_" 2>/dev/null && wait "$ppid_" 2>/dev/null || true
  [ -n "$tpid" ] && wait "$tpid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null || true
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 1' INT TERM

mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/run"
chmod 700 "$dir/run"

Xvfb -displayfd 4 -nolisten tcp -screen 0 1280x800x24 4>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
for _ in $(seq 1 100); do grep -q . "$dir/display" 2>/dev/null && break; sleep 0.1; done
display="$(head -1 "$dir/display")"
[ -n "$display" ] || { echo "Xvfb gave no display" >&2; exit 1; }

HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
  XDG_RUNTIME_DIR="$dir/run" DISPLAY=":$display" QT_QPA_PLATFORM=xcb OSTREL_DEMO=1 \
  "$bin" >"$dir/program.log" 2>&1 &
ppid_=$!

# The demo servers choose their ports; the demo account in the store has them.
db=""
for _ in $(seq 1 300); do
  db="$(find "$dir/data" -name mail.db 2>/dev/null | head -1)"
  if [ -n "$db" ]; then
    port="$(sqlite3 -readonly "$db" 'select smtp_port from accounts limit 1' 2>/dev/null || true)"
    [ -n "$port" ] && break
  fi
  kill -0 "$ppid_" 2>/dev/null || { echo "the program ended:" >&2; cat "$dir/program.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "${port:-}" ] || { echo "no demo account after 30 s" >&2; exit 1; }

to="alex@ostrel.example"
pass="${OSTREL_DEMO_PASSWORD:-demo}"
sent=0
send() {
  local n=$1 msg="$dir/msg.eml"
  {
    printf 'From: Carmen Ruiz <carmen@ejemplo.example>\r\nTo: Alex Rivera <%s>\r\n' "$to"
    printf 'Subject: Aviso %d de la prueba larga\r\n' "$n"
    printf 'Date: %s\r\nMessage-ID: <larga-%d-%s@ejemplo.example>\r\n' "$(date -R)" "$n" "$$"
    if [ $((n % 3)) -ne 0 ]; then
      printf 'In-Reply-To: <larga-%d-%s@ejemplo.example>\r\n' "$((n - n % 3))" "$$"
    fi
    printf 'Content-Type: text/plain; charset=utf-8\r\n\r\n'
    printf 'Hola Alex,\r\n\r\nEste es el aviso número %d. Sigue la prueba.\r\n' "$n"
  } >"$msg"
  curl -s --max-time 20 "smtp://127.0.0.1:$port" --user "$to:$pass" --login-options AUTH=PLAIN \
    --mail-from carmen@ejemplo.example --mail-rcpt "$to" --upload-file "$msg" >/dev/null
}

children_mb() {
  local kids total=0 kb
  kids="$(pgrep -P "$ppid_" 2>/dev/null || true)"
  # The web view's helpers are children of its zygote, itself a child.
  for k in $kids; do kids="$kids $(pgrep -P "$k" 2>/dev/null || true)"; done
  for k in $kids; do
    kb="$(awk '/^VmRSS:/{print $2}' "/proc/$k/status" 2>/dev/null || echo 0)"
    total=$((total + ${kb:-0}))
  done
  echo $((total / 1024))
}

row() {
  local t=$1 rss threads fds
  rss="$(awk '/^VmRSS:/{printf "%.1f", $2/1024}' "/proc/$ppid_/status")"
  threads="$(awk '/^Threads:/{print $2}' "/proc/$ppid_/status")"
  fds="$(ls "/proc/$ppid_/fd" | wc -l)"
  stored="$(sqlite3 -readonly "$db" 'select count(*) from messages' 2>/dev/null || echo '?')"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s' "$t" "$rss" "$threads" "$fds" "$sent" "$stored" \
    "$(cut -d' ' -f1 /proc/loadavg)" "$(children_mb)" \
    "$(awk '/^RssAnon:/{a=$2} /^RssFile:/{f=$2} /^RssShmem:/{m=$2} END{printf "%.1f\t%.1f\t%.1f", a/1024, f/1024, m/1024}' "/proc/$ppid_/status")"
  [ "$heap" = 1 ] && printf '\t%s' "$(heap_mb)"
  printf '\n'
}

# malloc_stats writes to the program's standard error, its log here; the
# last "Total" block is this sample's. gdb reads no debug information: with
# it, a sample on a busy machine kept the program stopped for minutes.
heap_mb() {
  gdb --readnever -p "$ppid_" -batch -ex 'call (void)malloc_stats()' >/dev/null 2>&1 || { printf '?\t?'; return; }
  sleep 0.2
  awk '/^Total \(incl. mmap\):/{t=1; next} t && /system bytes/{s=$NF} t && /in use bytes/{u=$NF; t=0}
       END{printf "%.2f\t%.2f", s/1048576, u/1048576}' "$dir/program.log"
}

heap="${LONG_RUN_HEAP:-0}"
profile="${LONG_RUN_PROFILE:-}"
profile_at="${LONG_RUN_PROFILE_AT:-5}"
if [ -n "$profile" ]; then
  # heaptrack attaches through gdb.
  for tool in heaptrack gdb; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (LONG_RUN_PROFILE needs it)" >&2; exit 1; }
  done
fi
if [ "$heap" = 1 ]; then
  command -v gdb >/dev/null || { echo "gdb is missing (LONG_RUN_HEAP=1 needs it)" >&2; exit 1; }
  printf 'min\trss_MB\tthreads\tfds\tsent\tstored\tload\tchildren_MB\tanon_MB\tfile_MB\tshmem_MB\theap_MB\tlive_MB\n'
else
  printf 'min\trss_MB\tthreads\tfds\tsent\tstored\tload\tchildren_MB\tanon_MB\tfile_MB\tshmem_MB\n'
fi
start=$(date +%s)
end=$((start + minutes * 60))
next_sample=$start
next_send=$start
while :; do
  now=$(date +%s)
  kill -0 "$ppid_" 2>/dev/null || { echo "the program ended after $(((now - start) / 60)) min:" >&2; tail -20 "$dir/program.log" >&2; exit 1; }
  if [ "$now" -ge "$next_sample" ]; then
    row "$(awk -v s=$((now - start)) 'BEGIN{printf "%.1f", s/60}')"
    next_sample=$((next_sample + sample))
  fi
  if [ -n "$profile" ] && [ -z "$tpid" ] && [ "$now" -ge $((start + profile_at * 60)) ]; then
    heaptrack -o "$profile" -p "$ppid_" >"$dir/heaptrack.log" 2>&1 &
    tpid=$!
  fi
  [ "$now" -ge "$end" ] && break
  if [ "$now" -ge "$next_send" ]; then
    sent=$((sent + 1))
    send "$sent" || echo "sending $sent failed" >&2
    next_send=$((next_send + every))
  fi
  sleep 1
done
