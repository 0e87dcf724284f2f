# Shared by the end-to-end runs against the local world (sourced, not run): a scratch folder outside the
# checkout, the launcher installed there as a player's copy would be, the world started and waited for,
# one user's folders for everything, and checks that count their failures.
#
# Needs: $launcher (the demo launcher), $world (mv-fakeworld), $out (the artefact folder).

set -uo pipefail
launcher=$(realpath "$launcher")
world=$(realpath "$world")
out=$(realpath -m "$out")

root=$(mktemp -d "${TMPDIR:-/tmp}/mv-e2e-world.XXXXXX")
world_pid=
cleanup() {
  [[ -n "$world_pid" ]] && kill "$world_pid" 2>/dev/null && wait "$world_pid" 2>/dev/null
  # A launcher or game still running after a failed check belongs to this run alone: its exe is here.
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in "$root"/*) kill "${p#/proc/}" 2>/dev/null ;; esac
  done
  rm -rf "$root"
}
trap cleanup EXIT
trap "exit 143" TERM INT

rm -rf "$out"
mkdir -p "$out"
failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# wait_for <seconds> <command...>: true as soon as the command succeeds, false when the time is up.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while ((SECONDS < end)); do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}

# The player's copy of the launcher, outside any checkout, so that its self-update is allowed.
app="$root/app/MarvoltLauncher"
mkdir -p "$root/app" "$root/user" "$root/run" "$root/home" "$root/data"
chmod 700 "$root/run"
cp "$launcher" "$app"
# The user asks for reduced motion (the page then skips its fades), so that every picture shows the state
# it waits for rather than a frame of an animation that a loaded machine has not finished drawing.
mkdir -p "$root/user/.config/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=false\n' >"$root/user/.config/gtk-3.0/settings.ini"

# One user for the world and the launcher: its own folders, the Discord socket in its own runtime folder,
# and a proxy that leads nowhere for anything that is not on this machine.
user_env=(env -i PATH=/usr/bin:/bin HOME="$root/user" XDG_CONFIG_HOME="$root/user/.config"
  XDG_CACHE_HOME="$root/user/.cache" XDG_DATA_HOME="$root/user/.local/share" XDG_RUNTIME_DIR="$root/run"
  MARVOLT_HOME="$root/home" MARVOLT_DATA_DIR="$root/data" LANG=C.UTF-8
  http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost
  MV_DEMO_GAME_LOG="$root/game.log")
# The sanitizer build's settings (scripts/test) go with it.
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [[ -n "${!v:-}" ]] && user_env+=("$v=${!v}")
done

# start_world [mv-fakeworld arguments...]: starts the world and loads its MARVOLT_<SERVICE>_BASE lines
# into world_env.
world_env=()
start_world() {
  "${user_env[@]}" "$world" --env-file "$root/world.env" --discord-dir "$root/run" "$@" >"$out/world.log" 2>&1 &
  world_pid=$!
  if ! wait_for 120 test -s "$root/world.env"; then
    echo "the world did not start"
    cat "$out/world.log"
    exit 1
  fi
  mapfile -t world_env <"$root/world.env"
  control=$(sed -n 's/^MV_WORLD_CONTROL=//p' "$root/world.env")
}

# launcher_env: the user's environment with the world's lines on top.
launcher_cmd() { echo "${user_env[@]}" "${world_env[@]}"; }

not() { ! "$@"; }
# Every windowed start sets the previous log aside under a dated name: look in all of them.
# grep reads the files itself: under pipefail, "cat | grep -q" fails whenever grep stops at an early match
# while cat is still writing (cat dies of SIGPIPE), which made a present line look absent.
log_has() { grep -qsF -- "$1" "$root/data/logs/"*.log; }
file_has() { grep -qF -- "$2" "$1" 2>/dev/null; }

finish() {
  cp "$root/data/logs/"*.log "$out/" 2>/dev/null
  cp "$root/game.log" "$out/" 2>/dev/null
  if ((failures > 0)); then
    echo "$failures check(s) failed; artefacts in $out"
    echo "--- launcher.log"
    tail -n 60 "$root/data/logs/launcher.log" 2>/dev/null
    echo "--- world"
    tail -n 60 "$out/world.log"
    exit 1
  fi
  echo "artefacts in $out"
}
