#!/usr/bin/env bash
# scripts/demo-session with the real local world and a stand-in launcher (stub_launcher.cpp): the session
# and the world are gone soon after the launcher's end, whether the window closes, the launcher hands over
# to a relaunched one first, Ctrl+C reaches the terminal's process group, or a console command ends; and
# Ctrl+C ends a relaunched launcher too, which sits in a session of its own. "Soon" is 2 s on a quiet
# machine, and more on a busy one in the measure of what the session's own end is made of (see allowed_ms).
#   demo_end.sh WORLD STUB_LAUNCHER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
world_exe=$1 stub_exe=$2
work=$(mktemp -d)
session_pids=()
cleanup() {
  # Whatever a failing case left running: the session's group holds the world, and a relaunched launcher
  # is in the stand-in's log.
  local log pid
  for pid in "${session_pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  for log in "$work"/*/stub.log; do
    [[ -e "$log" ]] || continue
    for pid in $(awk '$1 == "start" { print $2 }' "$log"); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  rm -rf "$work"
}
trap cleanup EXIT
# The world's leak check at its exit belongs to the end-to-end tests; here it would only add to the time it
# takes to end.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Times in microseconds, and pauses, without a process each: on a busy machine the polling itself would
# otherwise add to the times measured.
now_us() { echo "${EPOCHREALTIME/./}"; }
exec {nap_fd}<> <(:)
nap() { read -rt "$1" -u "$nap_fd" || true; }
alive() { [[ -e "/proc/$1/exe" ]]; }  # not a zombie either
# wait_for SECONDS COMMAND...: polls COMMAND until it holds; fails at the limit.
wait_for() {
  local limit=$(($1 * 1000000)) start
  shift
  start=$(now_us)
  until "$@"; do
    (($(now_us) - start > limit)) && return 1
    nap 0.02
  done
  return 0
}
stub_started() {
  local n
  n=$(grep -c '^start ' "$1/stub.log" 2>/dev/null) || true
  ((${n:-0} >= $2))
}
stub_ended() { grep -q '^end ' "$1/stub.log" 2>/dev/null; }
all_gone() {
  local pid
  for pid in "$@"; do alive "$pid" && return 1; done
  return 0
}

# allowed_ms: how long the session may take to end, measured on the machine as it is now. Its end is a look
# or two through /proc, as this shell makes one here (an executable test per entry), and at most a second
# of grace for the world; a busy machine stretches the looks and every process start. A session that
# starts a process per /proc entry, as one did (10 to 50 s), misses this by hundreds of process starts.
allowed_ms() {
  local start p n scan_us spawn_us
  start=$(now_us)
  for p in /proc/[0-9]*; do
    if [[ "$p/exe" -ef "$stub_exe" ]]; then :; fi
  done
  scan_us=$(($(now_us) - start))
  start=$(now_us)
  for n in {1..10}; do /bin/true; done
  spawn_us=$((($(now_us) - start) / 10))
  echo $((2000 + (20 * scan_us + 20 * spawn_us) / 1000))
}

failures=0
fail() {
  echo "FAIL $1: $2"
  sed 's/^/    /' "$work/$1/session.out" | tail -20
  failures=$((failures + 1))
}
# case_ NAME END STARTS [session arguments]: the stand-in's settings come from the environment. END is
# "itself" (the last launcher ends by itself; the end is the time it logged) or "ctrl-c" (SIGINT to the
# session's process group once STARTS launcher processes have started and the world listens). With
# MV_CASE_RELATIVE the session starts in the folder above the demo folder and is given its relative name.
case_() {
  local name=$1 end=$2 starts=$3 dir="$work/$1"
  shift 3
  mkdir -p "$dir"
  local start=$PWD demo_dir=$dir
  [[ -n "${MV_CASE_RELATIVE:-}" ]] && start=$work demo_dir=$name
  set -m  # the session in a process group of its own, as a terminal's foreground job is
  (cd "$start" && MV_DEMO_DIR="$demo_dir" MV_STUB_LOG="$dir/stub.log" exec "$root/scripts/demo-session" "$world_exe" \
    "$stub_exe" "$@") >"$dir/session.out" 2>&1 &
  local session=$!
  set +m
  session_pids+=("$session")
  if ! wait_for 240 stub_started "$dir" "$starts" || ! wait_for 240 test -s "$dir/world.env"; then
    fail "$name" "the world or the launcher did not start"
    return
  fi
  local world ended_us launchers
  # Found now, unless a console command already ended it.
  world=$(pgrep -f -- "--env-file $dir/world.env" || true)
  launchers=$(awk '$1 == "start" { print $2 }' "$dir/stub.log")
  if [[ "$end" == ctrl-c ]]; then
    ended_us=$(now_us)
    kill -INT -- "-$session"
  else
    wait_for 60 stub_ended "$dir" || { fail "$name" "the launcher did not end"; return; }
    ended_us=$(awk '$1 == "end" { print $3 }' "$dir/stub.log")
  fi
  # shellcheck disable=SC2086
  if ! wait_for 20 all_gone "$session" $world $launchers; then
    fail "$name" "still running 20 s after the launcher's end"
    return
  fi
  local took_ms allowed rc=0 expected=0
  took_ms=$((($(now_us) - ended_us) / 1000))
  allowed=$(allowed_ms)
  wait "$session" || rc=$?
  [[ "$end" == ctrl-c ]] && expected=130
  if pgrep -f -- "--env-file $dir/world.env" >/dev/null; then
    fail "$name" "the world still runs"
  elif ((took_ms > allowed)); then
    fail "$name" "the session and the world ended $took_ms ms after the launcher (allowed now: $allowed ms)"
  elif ((rc != expected)); then
    fail "$name" "the session's exit status is $rc, not $expected"
  else
    echo "ok   $name ($took_ms ms, allowed now: $allowed ms)"
  fi
}

MV_STUB_LIVE_MS=500 case_ window-closes itself 1
MV_STUB_RELAUNCH=1 MV_STUB_LIVE_MS=1500 case_ relaunched-window-closes itself 2
case_ ctrl-c ctrl-c 1
MV_STUB_RELAUNCH=1 case_ relaunched-ctrl-c ctrl-c 2
case_ console-command itself 1 list
MV_CASE_RELATIVE=1 case_ relative-demo-folder itself 1 list
((failures == 0))
