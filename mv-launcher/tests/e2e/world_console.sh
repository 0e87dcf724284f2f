#!/usr/bin/env bash
# The whole road in the console tool, against the local world: sign in with a device code, install the
# signed game release with its Minecraft assets, play (the demo game's exit code comes back), repair a
# damaged game file, then see a newer release the world publishes. The launcher is a copy installed outside
# the checkout. The production launcher, which trusts only the configured release key, refuses the world's
# release. Usage: world_console.sh <demo launcher> <production launcher> <mv-fakeworld> <artefact folder>
launcher=$1
production=$2
world=$3
out=$4
source "$(dirname "$0")/world_lib.sh"

start_world --game-exit-code 7 --game-seconds 1 --approve-after 2
run() {  # run <name> <launcher arguments...>: output in $out/<name>.txt, exit code in $out/<name>.rc
  local name=$1
  shift
  (cd "$root" && timeout 600 "${user_env[@]}" "${world_env[@]}" "$app" "$@" >"$out/$name.txt" 2>&1)
  echo $? >"$out/$name.rc"
}
rc() { cat "$out/$1.rc"; }

# Sign-in: the code is printed, the world approves it after two polls, the account is stored.
run login login
check "login exits with 0" test "$(rc login)" = 0
check "login prints the code" grep -q "^Enter this code: [A-Z0-9]\{8\}$" "$out/login.txt"
check "login signs in the world's player" grep -q "^Signed in as Kestrel42$" "$out/login.txt"
check "the account is stored" test -s "$root/data/auth.json"

# The production launcher does not trust the world's key: its install stops at the signature.
(cd "$root" && timeout 600 "${user_env[@]}" "${world_env[@]}" MARVOLT_HOME="$root/production-home" \
  "$production" install >"$out/production-install.txt" 2>&1)
check "the production launcher refuses the world's release" test $? = 2
check "it says the release could not be verified" grep -q "could not be verified" "$out/production-install.txt"
check "it installs nothing" test ! -e "$root/production-home/game/Marvolt.exe"

# Install: the signed release is downloaded, checked and unpacked, and the Minecraft assets fetched.
run install install
check "install exits with 0" test "$(rc install)" = 0
check "install reports INSTALLED" grep -q "^INSTALLED$" "$out/install.txt"
check "the game is in place" test -x "$root/home/game/Marvolt.exe"
check "the signed record is kept" test -s "$root/home/game/installed.json" -a -s "$root/home/game/installed.json.sig"
check "the client archive is in place" bash -c "ls '$root'/home/versions/26.3/*.jar >/dev/null 2>&1"
check "asset objects are in place" test -n "$(find "$root/home/assets/objects" -type f 2>/dev/null | head -n 1)"

# Play: the demo game runs with the profile's arguments and its exit code is the tool's.
run add add demo --server 127.0.0.1:25565 --online
check "add exits with 0" test "$(rc add)" = 0
run play play demo
check "play ends with the game's exit code 7" test "$(rc play)" = 7
check "play announces the launch" grep -q "^Launching demo (127.0.0.1:25565)…$" "$out/play.txt"
check "the game got its arguments" file_has "$root/game.log" 'args "--connect" "127.0.0.1:25565" "--online"'

# Repair: a damaged file is found by its digest and restored from the release.
good=$(sha256sum <"$root/home/game/data/world.pack")
echo "damaged" >"$root/home/game/data/world.pack"
run repair repair
check "repair exits with 0" test "$(rc repair)" = 0
check "repair reports REPAIRED" grep -q "^REPAIRED$" "$out/repair.txt"
check "the damaged file is restored" test -s "$root/home/game/data/world.pack" -a "$(sha256sum <"$root/home/game/data/world.pack")" = "$good"

# A newer release: the check reports it and installs nothing.
check "the world publishes 1.1.0" bash -c "curl -sf --noproxy '*' -d '' '$control/game/next' | grep -q 1.1.0"
run check update-check
check "update-check exits with 0" test "$(rc check)" = 0
check "update-check reports UPDATE_AVAILABLE" grep -q "^UPDATE_AVAILABLE$" "$out/check.txt"
check "update-check names the version" grep -q "1\.1\.0" "$out/check.txt"
check "update-check installs nothing" bash -c "grep -q '\"version\": \"1.0.0\"' '$root/home/game/installed.json'"
check "no panic" not log_has PANIC

finish
