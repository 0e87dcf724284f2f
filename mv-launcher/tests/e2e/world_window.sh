#!/usr/bin/env bash
# The whole road in the window, against the local world, on a virtual display through the scripted
# screenshot mode ("until" steps wait for each state): sign in from the account dialog, install with
# progress until the game is installed, play (the launcher hides while the game runs and comes back when
# it ends), a check of the installed release published again with a higher build offers an update, then
# the settings page's launcher update installs the newer launcher the world offers and the launcher
# relaunches into it. The launcher is a copy installed outside the checkout; every step leaves a
# picture in the artefact folder. Exit 77 means skipped (no xvfb-run).
# Usage: world_window.sh <demo launcher> <mv-fakeworld> <newer launcher's version> <artefact folder>
launcher=$1
world=$2
next_version=$3
out=$4
if ! command -v xvfb-run >/dev/null; then
  echo "skipped: xvfb-run is not installed (Debian package xvfb)"
  exit 77
fi
# One display for the whole run: the relaunched launcher must find the one its predecessor used.
if [[ -z "${MV_E2E_DISPLAY_READY:-}" ]]; then
  exec xvfb-run -a -n $((200 + RANDOM % 20000)) -s "-screen 0 1600x1000x24" env MV_E2E_DISPLAY_READY=1 "$0" "$@"
fi
source "$(dirname "$0")/world_lib.sh"
user_env+=(DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}")

start_world --game-exit-code 0 --game-seconds 3 --approve-after 3

S=__mv.state
booted="window.__mv && $S.boot && !document.body.hasAttribute('data-booting')"

# run_window <name> <folder to start in> <script> [VAR=value ...]: the launcher in screenshot mode, pictures
# to shots/ of the folder it runs in (a relaunched launcher runs in its own folder and so keeps its own
# pictures); the variables go on top of the user's.
run_window() {
  local name=$1 dir=$2 script=$3
  shift 3
  mkdir -p "$dir"
  (cd "$dir" && timeout 900 "${user_env[@]}" "${world_env[@]}" MARVOLT_UI_SCREENSHOT=shots MARVOLT_UI_SCRIPT="$script" \
    MV_DEMO_GAME_SHOT="$out/road-07-game.png" "$@" "$app" >"$out/$name.out" 2>&1)
  echo $? >"$out/$name.rc"
}

# 1. Sign in, install, play. Steps are separated by commas, so the conditions hold none. The page notes
#    that it was hidden while the game ran, however briefly the game's window stayed.
road="main,until:$booted,wait:600,shot:road-01-home,
js:window.__mv.account(),until:document.querySelector('.modal .acct-section .btn-primary'),wait:300,shot:road-02-account,
click:.modal .acct-section .btn-primary,until:$S.login && $S.login.state === 'waiting',wait:300,shot:road-03-code,
until:$S.boot.account && $S.boot.account.name === 'Kestrel42',wait:600,shot:road-04-signed-in,
nav:play,click:#play-area .btn-launch,until:$S.install.running || $S.boot.game.present,shot:road-05-installing,
until:!$S.install.running && $S.boot.game.present,wait:600,shot:road-06-installed,
js:document.onvisibilitychange = function () { if (document.hidden) window.e2eHidden = true },
click:#play-area .btn-launch,until:$S.gameRunning || window.e2eHidden,
until:window.e2eHidden && !$S.gameRunning && document.visibilityState === 'visible',wait:600,shot:road-08-back,exit"
run_window road "$root/road" "$road"
check "the road run exits with 0" test "$(cat "$out/road.rc")" = 0
for shot in road-01-home road-02-account road-03-code road-04-signed-in road-05-installing road-06-installed road-08-back; do
  cp "$root/road/shots/$shot.png" "$out/" 2>/dev/null
  check "picture $shot" test -s "$out/$shot.png"
done
check "the account is stored" test -s "$root/data/auth.json"
check "the game is installed" test -x "$root/home/game/Marvolt.exe"
check "the game ran" file_has "$root/game.log" '"--online"'
check "the game's window was seen" test -s "$out/road-07-game.png"
check "the launch was logged" log_has "launching "
check "the game's exit was logged" log_has "game exited (code "

# 2. The installed release published again under its version with the next build: the check from the
#    settings page offers it as an update, not as a repair of the installed files.
check "the world republishes 1.0.0" bash -c "curl -sf --noproxy '*' -d '' '$control/game/republish' | grep -q 101"
republish="main,until:$booted,nav:settings,until:document.querySelector('[data-job=\"check\"]'),
click:[data-job=\"check\"],until:!$S.install.running && $S.install.update_build === 101,
until:document.querySelector('.installed-line').textContent === 'Update 1.0.0 is available' && !!document.querySelector('[data-job=\"install\"]'),
wait:300,shot:republish-01-update,exit"
run_window republish "$root/republish" "$republish"
check "the republish run exits with 0" test "$(cat "$out/republish.rc")" = 0
cp "$root/republish/shots/republish-01-update.png" "$out/" 2>/dev/null
check "picture republish-01-update" test -s "$out/republish-01-update.png"

# 3. The launcher update from the settings page. The old launcher downloads, verifies and installs the
#    newer one, relaunches it and ends; the new one runs the same script in its own folder, where the
#    version it reports is the newer one. The old one was started with relative folders, from the folder
#    they are under: the new one, started in the executable's folder, must keep the same ones.
update="main,until:$booted,nav:settings,until:document.getElementById('launcher-update-run'),
js:document.getElementById('launcher-update-run').scrollIntoView({block: 'center'}),wait:600,
shot:update-01-settings,click:#launcher-update-run,
until:$S.boot.version === '$next_version' || ($S.update && ($S.update.state === 'downloading' || $S.update.state === 'installing')),
shot:update-02-updating,until:$S.boot.version === '$next_version',
js:document.getElementById('launcher-update-run').scrollIntoView({block: 'center'}),wait:600,shot:update-03-relaunched,exit"
old_sha=$(sha256sum <"$app")
run_window update "$root" "$update" MARVOLT_HOME=home MARVOLT_DATA_DIR=data
check "the old launcher ends with 0 after the relaunch" test "$(cat "$out/update.rc")" = 0
relaunched_gone() {
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/exe" 2>/dev/null)" == "$app" ]] && return 1
  done
  return 0
}
# The new launcher, when the old one handed over to it, runs the script to its end and leaves. The new one
# moves the old log aside as it starts, so one look can miss the line for a moment: look again.
if wait_for 20 log_has "launcher updated to $next_version, restarting"; then
  wait_for 600 test -s "$root/app/shots/update-03-relaunched.png"
  wait_for 120 relaunched_gone
fi
cp "$root/shots/"update-*.png "$out/" 2>/dev/null
for shot in update-01-settings update-02-updating update-03-relaunched; do
  [[ -s "$root/app/shots/$shot.png" ]] && cp "$root/app/shots/$shot.png" "$out/$shot-new.png"
done
check "picture of the settings page before the update" test -s "$out/update-01-settings.png"
check "picture of the relaunched launcher" test -s "$out/update-03-relaunched-new.png"
check "the executable was replaced" test "$(sha256sum <"$app")" != "$old_sha"
check "the new launcher started on the same data folder" log_has "MarvoltLauncher $next_version start, data folder $(realpath "$root")/data"
check "no folders appeared beside the executable" test ! -e "$root/app/home" -a ! -e "$root/app/data"
check "the update was logged" log_has "launcher updated to $next_version, restarting"
check "the release is recorded" file_has "$root/home/launcher-update.json" "\"version\": \"$next_version\""
check "no script gave up" not log_has "gave up waiting"
check "no panic" not log_has PANIC

finish
