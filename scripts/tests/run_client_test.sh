#!/usr/bin/env bash
# scripts/run-client's quit signals, children, display and build, with stand-ins for the programs
# it runs: a `cmake` that builds nothing (or holds the build folder a while), a peer that says it
# listens, and a client that records the display it got (whether it answers, with what screen,
# and which process serves it; on one that does not answer it aborts, as Qt does) and each SIGTERM
# and, on the first, takes 0.3 s to leave its class, checking that the peer and the display are
# still there when it ends; it writes a line as it ends and, told its display went (SIGUSR1),
# says so in one line and exits 3, as the client does. The display is a real Xvfb the script
# starts, or the test's own. Each row sends the script its signals (or kills it, or the client,
# or the display) and checks how many SIGTERMs the client heard, that every process of the run is
# gone within 5 s, in order, and that the temporary folders went; the rows whose output's reader
# goes (a terminal's tee, which the Ctrl-C ends too) check the script's status, and the display's
# row that the client's line is the output's last. The rows of two runs started at the same instant check that each client got a
# display of its own, served by its run's Xvfb, and that the two builds did not overlap. The row
# of a DISPLAY no server serves checks that the script says so and starts nothing; the row of one
# a server serves, that the client gets it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t lantrel-run-client-test.XXXXXX)
started=()  # every process of every row, ended at the test's end if a row left it
finish() {
  local pid left=()
  # Only those still of this test (their environment names its folder): a number may have been
  # given to another process since.
  for pid in "${started[@]}"; do
    if grep -qzF "$work/" "/proc/$pid/environ" 2>/dev/null; then left+=("$pid"); fi
  done
  if [ ${#left[@]} -gt 0 ]; then
    kill -TERM "${left[@]}" 2>/dev/null || true
    sleep 0.5
    kill -KILL "${left[@]}" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
# Job control: the script under test hears SIGINT as from a terminal (a background job of a
# shell without it starts with SIGINT ignored).
set -m

mkdir -p "$work/bin" "$work/build/client/Main" "$work/build/tests/peer/webapi"
# With STUB_BUILD_SECONDS, a build holds its folder that long; one that finds it held says so.
cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
[ "$1" = --build ] && [ -n "${STUB_BUILD_SECONDS:-}" ] || exit 0
if mkdir "$2.held" 2>/dev/null; then
  sleep "$STUB_BUILD_SECONDS"
  rmdir "$2.held"
else
  echo "two builds at once in $2" >>"$2.overlaps"
fi
EOF
cat >"$work/build/tests/peer/webapi/lantrel-peer" <<'EOF'
#!/usr/bin/env bash
record="$(dirname "$LANTREL_SETTING_PEER_LOG_FILE")/record"
echo "$$" >"$record.peer"
trap 'echo "peer TERM $(date +%s%N)" >>"$record"; kill "$nap"; exit 0' TERM
echo "lantrel-peer: its lines go to $LANTREL_SETTING_PEER_LOG_FILE"
echo "Demo account: 13800138000 / secret-pass" >"$LANTREL_SETTING_PEER_LOG_FILE"
while :; do
  sleep 10 &
  nap=$!
  wait "$nap" || true
done
EOF
cat >"$work/build/client/Main/lantrel" <<'EOF'
#!/usr/bin/env bash
record="$LANTREL_HOME/record"
terms=0
trap '' PIPE  # as the client: a line nobody reads is dropped
trap 'terms=$((terms + 1)); echo "client TERM" >>"$record"' TERM
trap 'echo "lantrel: the X display $DISPLAY went away: the client leaves its class" >&2; exit 3' USR1
# The server of its display: the Xvfb listening on the socket that display's clients connect to.
inode=$(awk -v path="/tmp/.X11-unix/X${DISPLAY#:}" \
  '$4 == "00010000" && $8 == path { print $7; exit }' /proc/net/unix)
server=none parent=none
for pid in $(pgrep -x Xvfb); do
  for fd in "/proc/$pid/fd/"*; do
    if [ -n "$inode" ] && [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ]; then
      server=$pid
      parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
    fi
  done
done
screen=$(xdotool getdisplaygeometry 2>/dev/null | tr ' ' x) || screen=none
echo "display $DISPLAY server $server parent $parent screen ${screen:-none}" >"$record.display"
echo "$$" >"$record.client"
# As Qt's X platform does on a display it cannot open.
if [ "${screen:-none}" = none ]; then
  echo "qt.qpa.xcb: could not connect to display $DISPLAY" >&2
  ulimit -c 0
  kill -ABRT $$
fi
if [ -n "${STUB_EXIT:-}" ]; then
  sleep 0.3
  exit "$STUB_EXIT"
fi
while [ "$terms" -eq 0 ]; do
  sleep 10 &
  nap=$!
  wait "$nap" || true
done
kill "$nap" 2>/dev/null || true
# The leave: a second SIGTERM meanwhile ends it at once.
sleep 0.3 & leave=$!
while kill -0 "$leave" 2>/dev/null && [ "$terms" -eq 1 ]; do wait "$leave" || true; done
[ "$terms" -eq 1 ] || { echo "client at once" >>"$record"; exit 143; }
echo "lantrel: a line as it ends" >&2
peer_alive=no display_alive=no
if kill -0 "$(cat "$record.peer")" 2>/dev/null; then peer_alive=yes; fi
if xdotool getdisplaygeometry >/dev/null 2>&1; then display_alive=yes; fi
echo "client end peer=$peer_alive display=$display_alive $(date +%s%N)" >>"$record"
EOF
chmod +x "$work/bin/cmake" "$work/build/client/Main/lantrel" \
  "$work/build/tests/peer/webapi/lantrel-peer"

failures=0
fail() {
  echo "FAIL [$row]: $*" >&2
  failures=$((failures + 1))
}

declare -A script_of pids_of dir_of reader_of
# launch ROW [GATE-FD]: starts the script (once it reads a line from GATE-FD, when given), with
# no display, or with GIVEN_DISPLAY as its DISPLAY. With PIPED, its output goes through a pipe
# whose reader (reader_of[ROW]) copies it to the row's file, as `| tee` does.
launch() {
  local row=$1 gate=${2:-} home="$work/home-$1" out
  mkdir -p "$home"
  out="$home/out"
  if [ -n "${PIPED:-}" ]; then
    out="$home/pipe"
    mkfifo "$out"
    cat "$out" >"$home/out" &
    reader_of[$row]=$!
    started+=("$!")
  fi
  (
    if [ -n "$gate" ]; then
      read -r _ <&"$gate"
      exec {gate}>&-
    fi
    exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
      ${GIVEN_DISPLAY:+"DISPLAY=$GIVEN_DISPLAY"} PATH="$work/bin:$PATH" \
      LANTREL_RUN_BUILD_DIR="$work/build" LANTREL_RUN_HOME="$home" \
      "$root/scripts/run-client" >"$out" 2>&1
  ) &
  script_of[$row]=$!
}

# await ROW: waits for the client, then checks the display it got (on a display of another's,
# or one that does not take this run's cookie, it would never reach its window). Fails the row
# and ends its script when the client never started.
await() {
  row=$1
  local home="$work/home-$row" script=${script_of[$1]}
  for _ in $(seq 1 600); do
    [ -s "$home/record.client" ] && break
    sleep 0.05
  done
  if [ ! -s "$home/record.client" ]; then
    fail "the client never started: $(cat "$home/out")"
    kill -TERM "$script" 2>/dev/null || true
    wait "$script" 2>/dev/null || true
    unset "script_of[$row]"
    return 1
  fi
  dir_of[$row]=$(sed -n 's/.* XAUTHORITY=\([^ ]*\)\/Xauthority .*/\1/p' "$home/out")
  pids_of[$row]=$(pgrep -P "$script" | tr '\n' ' ')
  # shellcheck disable=SC2206  # numbers, one word each
  started+=("$script" ${pids_of[$row]})
  local display server parent screen
  read -r _ display _ server _ parent _ screen <"$home/record.display"
  [ "$display" = "$(sed -n 's/.* on the virtual display \([^;]*\);.*/\1/p' "$home/out")" ] ||
    fail "the client got $display, the script's line says otherwise: $(cat "$home/out")"
  [ "$screen" = 1280x800 ] || fail "display $display did not answer the client (screen $screen)"
  [ "$parent" = "$script" ] ||
    fail "display $display is served by $server (child of $parent), not by this run's Xvfb"
}

# conclude ROW EXPECTED-STATUS EXPECTED-CLIENT-TERMS: waits for the script of ROW, started at
# $start, and checks its end.
conclude() {
  row=$1 expected_status=$2 expected_terms=$3
  local home="$work/home-$row" script=${script_of[$1]} pids=${pids_of[$1]} dir=${dir_of[$1]}
  local status=0 pid gone
  wait "$script" 2>/dev/null || status=$?
  for _ in $(seq 1 100); do
    gone=1
    for pid in $pids; do
      if [ -e "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then
        gone=
      fi
    done
    [ -z "$gone" ] || break
    sleep 0.05
  done
  local seconds=$((($(date +%s%N) - start) / 1000000))
  echo "[$row] status $status, every process gone after $seconds ms"
  # shellcheck disable=SC2086  # numbers, one word each
  [ -n "$gone" ] || fail "left running: $(ps -o pid=,args= $pids | tr '\n' ' ')"
  [ "$seconds" -lt 5000 ] || fail "the run took $seconds ms to end"
  [ "$expected_status" = any ] || [ "$status" = "$expected_status" ] ||
    fail "exit status $status, not $expected_status"
  local terms
  terms=$(grep -c '^client TERM' "$home/record" 2>/dev/null || true)
  [ "${terms:-0}" = "$expected_terms" ] ||
    fail "the client heard $terms SIGTERMs, not $expected_terms"
  if [ "$expected_terms" = 1 ]; then
    grep -q '^client end peer=yes display=yes' "$home/record" ||
      fail "the peer or the display went before the client ended: $(cat "$home/record")"
    local ended termed
    ended=$(sed -n 's/^client end .* \([0-9]*\)$/\1/p' "$home/record")
    termed=$(sed -n 's/^peer TERM \([0-9]*\)$/\1/p' "$home/record")
    [ -n "$termed" ] && [ -n "$ended" ] && [ "$termed" -ge "$ended" ] ||
      fail "the peer was stopped before the client ended: $(cat "$home/record")"
  fi
  [ -z "$dir" ] || [ ! -e "$dir" ] || fail "the display's folder $dir is left"
}

# run ROW EXPECTED-STATUS EXPECTED-CLIENT-TERMS ACTION...: starts the script, waits for the
# client, runs ACTION with $script set, and checks the end.
run() {
  local row=$1 expected_status=$2 expected_terms=$3
  shift 3
  launch "$row"
  await "$row" || return 0
  script=${script_of[$row]}
  start=$(date +%s%N)
  "$@"
  conclude "$row" "$expected_status" "$expected_terms"
}

# at_once ROW: two runs that start at the same instant (both wait on one fifo, which then gets a
# line for each), each quit with Ctrl-C once both clients are up; their displays must differ,
# and their builds must not overlap.
at_once() {
  local row=$1 gate="$work/gate-$1" fd a b
  rm -f "$work/build.overlaps"
  mkfifo "$gate"
  exec {fd}<>"$gate"
  launch "$row-a" "$fd"
  launch "$row-b" "$fd"
  sleep 0.2
  printf 'go\ngo\n' >&"$fd"
  exec {fd}>&-
  local up=()
  for a in "$row-a" "$row-b"; do
    if await "$a"; then up+=("$a"); fi
  done
  row=$1
  if [ ${#up[@]} -eq 2 ]; then
    read -r _ a _ <"$work/home-$row-a/record.display"
    read -r _ b _ <"$work/home-$row-b/record.display"
    echo "[$row] displays $a and $b"
    [ "$a" != "$b" ] || fail "both runs got display $a"
  fi
  [ ! -e "$work/build.overlaps" ] || fail "$(cat "$work/build.overlaps")"
  start=$(date +%s%N)
  for a in "${up[@]}"; do kill -INT "${script_of[$a]}"; done
  for a in "${up[@]}"; do conclude "$a" 130 1; done
}

# given_display ROW served|unserved: the script run with a DISPLAY of its caller's. One that a
# server (the test's own Xvfb) serves is the client's, and the script starts no display of its
# own. One that no server serves (as a stale one from an old session) gets one line that names it
# and says how to run on a virtual display instead, and a non-zero exit with no abort, before the
# script starts anything (no client, no stand-in, no temporary file).
given_display() {
  row=$1
  local served=$2 home="$work/home-$1" tmp="$work/tmp-$1" n=900 xvfb='' script status=0 lines
  if [ "$served" = served ]; then
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display-$row" >/dev/null 2>&1 &
    xvfb=$!
    started+=("$xvfb")
    for _ in $(seq 1 200); do
      grep -q '^[0-9][0-9]*$' "$work/display-$row" && break
      sleep 0.05
    done
    n=$(cat "$work/display-$row")
  else
    # Far above the numbers Xvfb -displayfd picks (the first free from 0 up).
    while DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; do n=$((n + 1)); done
  fi
  mkdir -p "$tmp"
  start=$(date +%s%N)
  GIVEN_DISPLAY=":$n" STUB_EXIT=0 TMPDIR="$tmp" launch "$row"
  script=${script_of[$row]}
  started+=("$script")
  running() { [ -e "/proc/$script" ] && ! grep -q '^State:.*Z' "/proc/$script/status" 2>/dev/null; }
  for _ in $(seq 1 200); do
    running || break
    sleep 0.05
  done
  if running; then
    fail "still running after 10 s: $(cat "$home/out")"
    kill -TERM "$script" 2>/dev/null || true
  fi
  wait "$script" 2>/dev/null || status=$?
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  echo "[$row] DISPLAY=:$n, status $status after $((($(date +%s%N) - start) / 1000000)) ms"
  ! grep -q 'Aborted\|could not connect' "$home/out" && [ "$status" -ne 134 ] ||
    fail "the client aborted (status $status): $(cat "$home/out")"
  if [ "$served" = served ]; then
    [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$home/out")"
    grep -q "^display :$n .* screen 1024x768$" "$home/record.display" 2>/dev/null ||
      fail "the client did not get :$n: $(cat "$home/record.display" "$home/out" 2>&1)"
    ! grep -q 'virtual display' "$home/out" || fail "the script started a display of its own"
  else
    [ "$status" -ne 0 ] || fail "exit status 0"
    lines=$(grep -v '^install-deps: ' "$home/out" || true)
    [ "$(wc -l <<<"$lines")" -eq 1 ] && [[ "$lines" == *":$n"* ]] &&
      [[ "$lines" == *"env -u DISPLAY "* ]] ||
      fail "not one line naming :$n and how to unset DISPLAY: $lines"
    [ ! -e "$home/record.client" ] || fail "the client was started"
    [ ! -e "$home/record.peer" ] || fail "the stand-in was started"
  fi
  [ -z "$(ls -A "$tmp")" ] || fail "left in its temporary folder: $(ls -A "$tmp" | tr '\n' ' ')"
}

two_hangups() { kill -HUP "$script"; sleep 0.003; kill -HUP "$script"; }
hangups_at_once() { kill -HUP "$script"; kill -HUP "$script"; kill -HUP "$script"; }
hangup_term_hangup() {
  kill -HUP "$script"
  kill -TERM "$script"
  sleep 0.1
  kill -HUP "$script"
}
two_ctrl_c() { kill -INT "$script"; sleep 0.1; kill -INT "$script"; }
term_then_ctrl_c() { kill -TERM "$script"; sleep 0.1; kill -INT "$script"; }
term() { kill -TERM "$script"; }
ctrl_c() { kill -INT "$script"; }
killed() { kill -KILL "$script"; }
reader_gone() {
  kill "${reader_of[$row]}"
  wait "${reader_of[$row]}" 2>/dev/null || true
}
reader_gone_then_ctrl_c() { reader_gone; ctrl_c; }
# The client killed: the shell's notice of it has no reader.
reader_gone_then_client_killed() { reader_gone; kill -KILL "$(cat "$work/home-$row/record.client")"; }
# The display killed as a desktop session's end takes it; the client hears it a moment later.
display_lost() {
  local server
  read -r _ _ _ server _ <"$work/home-$row/record.display"
  kill -KILL "$server"
  sleep 0.3
  kill -USR1 "$(cat "$work/home-$row/record.client")"
}
# last_line_is ROW TEXT: the row's output ends with the line TEXT begins, and has no line of the
# shell's own (a job's notice names the script and a line of it).
last_line_is() {
  row=$1
  local out="$work/home-$row/out"
  [[ "$(tail -n 1 "$out")" == "$2"* ]] && ! grep -q 'run-client: line [0-9]' "$out" ||
    fail "not the client's line last and alone: $(cat "$out")"
}

run hangups-3ms-apart 129 1 two_hangups
run hangups-at-once 129 1 hangups_at_once
run hangup-term-hangup any 1 hangup_term_hangup
run term 143 1 term
run ctrl-c 130 1 ctrl_c
run ctrl-c-twice 130 2 two_ctrl_c
run term-then-ctrl-c 143 2 term_then_ctrl_c
run killed any 1 killed
STUB_EXIT=3 run client-ends 3 0 true
PIPED=1 run ctrl-c-reader-gone 130 1 reader_gone_then_ctrl_c
PIPED=1 run client-killed-reader-gone 137 0 reader_gone_then_client_killed
run display-lost 3 0 display_lost
last_line_is display-lost "lantrel: the X display"
given_display served-display served
given_display unserved-display unserved
for i in 1 2 3; do at_once "at-once-$i"; done
STUB_BUILD_SECONDS=0.3 at_once builds-at-once

[ "$failures" -eq 0 ] || exit 1
echo "every row passed"
