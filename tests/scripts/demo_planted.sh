#!/usr/bin/env bash
# scripts/demo-session with the real local world and the stand-in launcher (stub_launcher.cpp) running a
# console command, which ends at once: the demo folder and the folders the session makes in it are the
# user's alone (0700) under a permissive mask; and a link to an outside file, a dangling link or a named pipe
# planted at a name the session writes is replaced or left aside, never written through, never waited on.
#   demo_planted.sh WORLD STUB_LAUNCHER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
world_exe=$1 stub_exe=$2
work=$(mktemp -d)
sessions=()
cleanup() {
  # A session's process group holds whatever it left waiting on a pipe.
  local pid
  for pid in "${sessions[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
umask 022

demo=$work/cache/demo
# The names the session writes as they are, and the fixed temporary names it (and the world, for world.env)
# once wrote through.
finals=(app/.copied world.log)
temporaries=(app/MarvoltLauncher.new data/launcher.json.demo.tmp world.env.tmp)
outside=$work/outside

failures=0
report() {
  local name=$1
  shift
  if (($#)); then
    local IFS=';'
    echo "FAIL $name: $*"
    sed 's/^/    /' "$work/$name.out" | tail -20
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
# run NAME: a session with automatic updates off, so that it copies the launcher in and writes
# launcher.json at its start and its end, under a bound that only catches a hang (status 124); its status
# in `rc`.
run() {
  set -m  # a process group of its own, for the clean-up
  MV_DEMO_DIR=$demo MV_DEMO_NO_AUTO_UPDATES=1 MV_STUB_LOG=$work/stub.log \
    timeout -k 10 240 "$root/scripts/demo-session" "$world_exe" "$stub_exe" list >"$work/$1.out" 2>&1 &
  local pid=$!
  set +m
  sessions+=("$pid")
  rc=0
  wait "$pid" || rc=$?
}

run fresh
problems=()
((rc == 0)) || problems+=("the session's status is $rc")
for dir in "$demo" "$demo"/{app,home,data}; do
  mode=$(stat -c %a "$dir" 2>/dev/null) || mode=missing
  [[ "$mode" == 700 ]] || problems+=("${dir#"$work"/} is $mode, not 700")
done
report fresh ${problems[@]+"${problems[@]}"}

for kind in link dangling-link fifo; do
  echo outside >"$outside"
  touch -d 2001-01-01 "$outside"
  outside_before=$(stat -c '%s %Y' "$outside")
  rm -f "$work"/nothing-*
  for name in "${finals[@]}" "${temporaries[@]}"; do
    rm -f "$demo/$name"
    case $kind in
      link) ln -s "$outside" "$demo/$name" ;;
      dangling-link) ln -s "$work/nothing-${name//\//-}" "$demo/$name" ;;
      fifo) mkfifo "$demo/$name" ;;
    esac
  done
  run "$kind"
  problems=()
  ((rc == 0)) || problems+=("the session's status is $rc")
  [[ "$(stat -c '%s %Y' "$outside")" == "$outside_before" ]] || problems+=("the outside file was written")
  if compgen -G "$work/nothing-*" >/dev/null; then problems+=("a dangling link's target was made"); fi
  for name in "${finals[@]}"; do
    [[ -f "$demo/$name" && ! -L "$demo/$name" ]] || problems+=("$name is not the session's own file")
  done
  report "$kind" ${problems[@]+"${problems[@]}"}
done

# The settings file is read before it is replaced: a named pipe there is refused, not waited on; a link is
# not followed and a file of another user's (a row only root can set up) is not read.
for kind in fifo link others; do
  rm -f "$demo/data/launcher.json"
  case $kind in
    fifo) mkfifo "$demo/data/launcher.json" ; why='launcher.json is not a regular file' ;;
    link) echo '{}' >"$outside" && ln -s "$outside" "$demo/data/launcher.json" ; why='launcher.json is a symbolic link' ;;
    others)
      if (($(id -u) != 0)); then echo "skip launcher-json-others: not root, so no file can be given to another user"; continue; fi
      echo '{}' >"$demo/data/launcher.json" && chown 4242 "$demo/data/launcher.json"
      why='launcher.json belongs to the user with uid 4242' ;;
  esac
  run "launcher-json-$kind"
  problems=()
  ((rc != 0 && rc != 124)) || problems+=("the session's status is $rc")
  grep -q "$why" "$work/launcher-json-$kind.out" || problems+=("the session did not say why it stopped")
  if grep -q Traceback "$work/launcher-json-$kind.out"; then problems+=("the session ended in a traceback"); fi
  report "launcher-json-$kind" ${problems[@]+"${problems[@]}"}
done
((failures == 0))
