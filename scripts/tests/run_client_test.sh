#!/usr/bin/env bash
# scripts/run-client's quit signals and children, with stand-ins for the programs it runs: a
# `cmake` that builds nothing, a peer that says it listens, and a client that records each
# SIGTERM and, on the first, takes 0.3 s to leave its class, checking that the peer and the
# display are still there when it ends. The display is a real Xvfb the script starts.
# Each row sends the script its signals (or kills it) and checks how many SIGTERMs the client
# heard, that every process of the run is gone within 5 s, in order, and that the temporary
# folders went.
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
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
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
trap 'terms=$((terms + 1)); echo "client TERM" >>"$record"' TERM
echo "$$" >"$record.client"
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
peer_alive=no display_alive=no
if kill -0 "$(cat "$record.peer")" 2>/dev/null; then peer_alive=yes; fi
if kill -0 "$(cat "/tmp/.X${DISPLAY#:}-lock")" 2>/dev/null; then display_alive=yes; fi
echo "client end peer=$peer_alive display=$display_alive $(date +%s%N)" >>"$record"
EOF
chmod +x "$work/bin/cmake" "$work/build/client/Main/lantrel" \
  "$work/build/tests/peer/webapi/lantrel-peer"

failures=0
fail() {
  echo "FAIL [$row]: $*" >&2
  failures=$((failures + 1))
}

# run ROW EXPECTED-STATUS EXPECTED-CLIENT-TERMS ACTION...: starts the script, waits for the
# client, runs ACTION with $script set, and checks the end.
run() {
  row=$1 expected_status=$2 expected_terms=$3
  shift 3
  local home="$work/home-$row" status=0 pids pid start gone
  mkdir -p "$home"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/bin:$PATH" \
    LANTREL_RUN_BUILD_DIR="$work/build" LANTREL_RUN_HOME="$home" \
    "$root/scripts/run-client" >"$home/out" 2>&1 &
  script=$!
  for _ in $(seq 1 600); do
    [ -s "$home/record.client" ] && break
    sleep 0.05
  done
  if [ ! -s "$home/record.client" ]; then
    fail "the client never started: $(cat "$home/out")"
    kill -TERM "$script" 2>/dev/null || true
    wait "$script" 2>/dev/null || true
    return
  fi
  local dir
  dir=$(sed -n 's/.* XAUTHORITY=\([^ ]*\)\/Xauthority .*/\1/p' "$home/out")
  pids=$(pgrep -P "$script" | tr '\n' ' ')
  # shellcheck disable=SC2206  # numbers, one word each
  started+=("$script" $pids)
  start=$(date +%s%N)
  "$@"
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

run hangups-3ms-apart 129 1 two_hangups
run hangups-at-once 129 1 hangups_at_once
run hangup-term-hangup any 1 hangup_term_hangup
run term 143 1 term
run ctrl-c 130 1 ctrl_c
run ctrl-c-twice 130 2 two_ctrl_c
run term-then-ctrl-c 143 2 term_then_ctrl_c
run killed any 1 killed
STUB_EXIT=3 run client-ends 3 0 true

[ "$failures" -eq 0 ] || exit 1
echo "every row passed"
