#!/usr/bin/env bash
# The real launcher on a virtual display, driven by its scripted screenshot mode, with its own home,
# data and configuration folders and no network: it must come up, show the front end, write the
# pictures and end with the right code. Usage: screenshot.sh <launcher> <output folder>
# Exit 77 means skipped (no xvfb-run). It runs in the sanitizer build too: WebKit's own processes are
# not instrumented, the launcher's process is.
# WebKit's own sandbox (bubblewrap, installed with WebKitGTK) works here even as root in a container, so
# the run needs none of WebKit's opt-out variables; dbus is not needed either (the tray then stays off).
set -uo pipefail

launcher=$1
out=$2
if ! command -v xvfb-run >/dev/null; then
  echo "skipped: xvfb-run is not installed (Debian package xvfb)"
  exit 77
fi

work=$(mktemp -d /tmp/mv-e2e-XXXXXX)
trap 'rm -rf "$work"' EXIT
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

# The sanitizers' settings reach the launcher, so that a report carries its stack.
sanitizer_env=()
[[ -n "${ASAN_OPTIONS:-}" ]] && sanitizer_env+=(ASAN_OPTIONS="$ASAN_OPTIONS")
[[ -n "${UBSAN_OPTIONS:-}" ]] && sanitizer_env+=(UBSAN_OPTIONS="$UBSAN_OPTIONS")

# Tests that run side by side each look for a free display from a number of their own: two searches
# from the same start can pick the same display.
# A fresh user for every run; the proxy variables point nowhere so that nothing leaves the machine.
run_launcher() {  # run_launcher <name> <display: xvfb|none> [VAR=value ...]
  local name=$1 display=$2
  shift 2
  local root="$work/$name"
  mkdir -p "$root"/{home,config,cache,share,runtime,data}
  chmod 700 "$root/runtime"
  local -a env=(env -i PATH=/usr/bin:/bin HOME="$root/home" XDG_CONFIG_HOME="$root/config"
    XDG_CACHE_HOME="$root/cache" XDG_DATA_HOME="$root/share" XDG_RUNTIME_DIR="$root/runtime"
    MARVOLT_HOME="$root/home/.marvolt" MARVOLT_DATA_DIR="$root/data" MARVOLT_NO_UPDATE=1
    MARVOLT_DISCORD_CLIENT_ID= http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9
    no_proxy= LANG=C.UTF-8 "${sanitizer_env[@]}" "$@")
  if [[ "$display" == xvfb ]]; then
    (cd "$root" && timeout 240 "${env[@]}" xvfb-run -a -n $((200 + RANDOM % 20000)) -s "-screen 0 1600x1000x24" "$launcher" \
      >"$root/stdout" 2>"$root/stderr")
  else
    (cd "$root" && timeout 60 "${env[@]}" "$launcher" >"$root/stdout" 2>"$root/stderr")
  fi
  echo $? >"$root/rc"
}

rc_of() { cat "$work/$1/rc"; }
log_of() { cat "$work/$1/data/logs/launcher.log" 2>/dev/null; }

# A PNG's size from its header: "width height".
png_size() {
  python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(33); assert d[:8]==b"\x89PNG\r\n\x1a\n"; w,h=struct.unpack(">II",d[16:24]); print(w,h,d[24],d[25])' "$1"
}

# How many pixels of a picture have the main button's yellow (#ffd600): the front end's modules loaded
# and drew the frame and the play page, not just an empty window or the start failure. A region
# "left top right bottom" counts only the pixels inside it.
yellow_pixels() {
  python3 - "$@" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, chunks, head = 8, [], None
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR": head = struct.unpack(">IIBBBBB", body)
    if kind == b"IDAT": chunks.append(body)
    pos += 12 + n
w, h, depth, colour = head[:4]
bpp = 4 if colour == 6 else 3
raw, rows, prev, stride, at = zlib.decompress(b"".join(chunks)), [], bytearray(w * bpp), w * bpp, 0
for _ in range(h):
    f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride]); at += 1 + stride
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]; c = prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line); prev = line
left, top, right, bottom = map(int, sys.argv[2:6]) if len(sys.argv) > 5 else (0, 0, w, h)
print(sum(1 for r in rows[top:bottom] for i in range(left * bpp, min(right, w) * bpp, bpp)
          if r[i] > 240 and 200 < r[i + 1] < 225 and r[i + 2] < 30))
PY
}

# 1. The default script: the main window, 800 ms, home.png, exit 0.
run_launcher default xvfb MARVOLT_UI_SCREENSHOT="$out/default"
check "default script exits with 0" test "$(rc_of default)" = 0
check "home.png written" test -s "$out/default/home.png"
check "home.png is 1180x720 8-bit RGBA" test "$(png_size "$out/default/home.png" 2>/dev/null)" = "1180 720 8 6"
check "home.png shows the drawn front end" test "$(yellow_pixels "$out/default/home.png" 2>/dev/null || echo 0)" -gt 2000
check "start line logged" grep -q "MarvoltLauncher 0.6.1 start, data folder $work/default/data" "$work/default/data/logs/launcher.log"
check "picture logged" grep -q "screenshot $out/default/home.png" "$work/default/data/logs/launcher.log"
check "no panic" bash -c "! grep -q PANIC '$work/default/data/logs/launcher.log'"

# 2. Splash pictures, a resize, an unknown step, and "exit" in the middle; the folder is made with
#    its missing parents.
run_launcher steps xvfb MARVOLT_UI_SCREENSHOT="$out/steps/deep" \
  MARVOLT_UI_SCRIPT=" loading , splash:100,splash:abc,main,size:1280x800,lang:pl,nav:settings,Main,,shot:settings-pl,exit,shot:never"
check "scripted run exits with 0" test "$(rc_of steps)" = 0
check "loading.png written" test -s "$out/steps/deep/loading.png"
check "splash-100.png is 320x340" test "$(png_size "$out/steps/deep/splash-100.png" 2>/dev/null)" = "320 340 8 6"
check "splash-abc.png written" test -s "$out/steps/deep/splash-abc.png"
check "settings-pl.png is 1280x800" test "$(png_size "$out/steps/deep/settings-pl.png" 2>/dev/null)" = "1280 800 8 6"
check "settings-pl.png shows the settings page" test "$(yellow_pixels "$out/steps/deep/settings-pl.png" 2>/dev/null || echo 0)" -gt 500
check "nothing after exit" test ! -e "$out/steps/deep/never.png"
check "unknown step logged" grep -q "unknown screenshot script step: Main" "$work/steps/data/logs/launcher.log"

# 3. Saved servers: the servers page's picture has their cards, as the window has. The page changes and
#    the picture is asked for at once; the cards' Play buttons are the yellow below the heading, left of
#    the Refresh and Add buttons.
mkdir -p "$work/servers/data"
printf '%s' '{"entries":[{"name":"Local One","address":"127.0.0.1:9"},{"name":"Skyblock","address":"127.0.0.1:9"}]}' \
  >"$work/servers/data/servers.json"
run_launcher servers xvfb MARVOLT_UI_SCREENSHOT="$out/servers" \
  MARVOLT_UI_SCRIPT="main,wait:800,until:void window.__mv.go('servers') || document.querySelectorAll('.server-card').length === 2,shot:servers,exit"
check "servers script exits with 0" test "$(rc_of servers)" = 0
check "servers.png shows the saved servers' cards" \
  test "$(yellow_pixels "$out/servers/servers.png" 100 190 1010 720 2>/dev/null || echo 0)" -gt 3000

# 4. An empty script: no step, still exit 0 once the front end is ready.
run_launcher empty xvfb MARVOLT_UI_SCREENSHOT="$out/empty" MARVOLT_UI_SCRIPT=
check "empty script exits with 0" test "$(rc_of empty)" = 0
check "empty script writes nothing" test -z "$(ls -A "$out/empty" 2>/dev/null)"

# 5. No display at all: the error on standard error and in the log, exit code 1.
run_launcher nodisplay none MARVOLT_UI_SCREENSHOT="$out/nodisplay"
check "no display exits with 1" test "$(rc_of nodisplay)" = 1
check "no display reported on stderr" grep -q "^Launcher error: cannot open the display" "$work/nodisplay/stderr"
check "no display logged" grep -q "launcher error: cannot open the display" "$work/nodisplay/data/logs/launcher.log"

# 6. One launcher per user: a normal windowed start holds the lock; a second start with the same
#    environment asks it to come forward and ends with 0 before it needs any display, and before it changes
#    anything in the folders. A console start beside it goes on where its start has nothing to change, and
#    refuses where it has (a record of folders still to go through); once the window has ended, the next
#    start goes through them.
mkdir -p "$work/first"/{home,config,cache,share,runtime,data}
chmod 700 "$work/first/runtime"
first_env=(env -i PATH=/usr/bin:/bin HOME="$work/first/home" XDG_CONFIG_HOME="$work/first/config"
  XDG_CACHE_HOME="$work/first/cache" XDG_DATA_HOME="$work/first/share" XDG_RUNTIME_DIR="$work/first/runtime"
  MARVOLT_HOME="$work/first/home/.marvolt" MARVOLT_DATA_DIR="$work/first/data" MARVOLT_NO_UPDATE=1
  MARVOLT_DISCORD_CLIENT_ID= http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 LANG=C.UTF-8
  "${sanitizer_env[@]}")
"${first_env[@]}" xvfb-run -a -n $((200 + RANDOM % 20000)) -s "-screen 0 1600x1000x24" "$launcher" >"$work/first/stdout" 2>"$work/first/stderr" &
first=$!
# The first start holds the lock once its socket listens (beside the lock file in its runtime folder, bound
# through the folder's descriptor). Up to two minutes: on a machine loaded by parallel builds the first start
# alone can take that long.
lock="$work/first/runtime/Local-MarvoltLauncherSingleInstanceMutex"
for _ in $(seq 1 1200); do
  [ -S "$lock.socket" ] && break
  sleep 0.1
done
starts() { cat "$work/first/data/logs/"*.log 2>/dev/null | grep -c 'start, data folder'; }
data="$work/first/data"
# The lock is taken before the folders are looked at: the start has made them once it logs its first line.
for _ in $(seq 1 1200); do
  [ "$(starts)" -ge 1 ] && break
  sleep 0.1
done
# Another user's file in the cache folder, which a start that goes through that folder removes.
printf 'theirs' >"$data/cache/theirs.bin"
chown 4242:4242 "$data/cache/theirs.bin"
(cd "$work/first" && timeout 120 "${first_env[@]}" "$launcher" list >"$work/first/list1.out" 2>&1)
check "a console start with nothing to change goes on beside the window" test $? = 0
printf '%s\n' "$data/cache" >"$data/private-sweep.pending"
chmod 600 "$data/private-sweep.pending"
before=$(starts)
(cd "$work/first" && timeout 120 "${first_env[@]}" "$launcher" >"$work/first/second.out" 2>&1)
second_rc=$?
check "second instance exits with 0" test "$second_rc" = 0
check "second instance handed over before its start" test "$(starts)" = "$before"
(cd "$work/first" && timeout 120 "${first_env[@]}" "$launcher" list >"$work/first/list2.out" 2>&1)
check "a console start with folders to go through refuses beside the window" test $? = 2
check "its refusal says another launcher runs" grep -q "Another Marvolt launcher is starting or running" "$work/first/list2.out"
check "the record and what it names stay while the window runs" test -f "$data/private-sweep.pending" -a -f "$data/cache/theirs.bin"
check "first instance still runs" kill -0 "$first"
check "first instance without panic" bash -c "! grep -q PANIC '$work/first/data/logs/launcher.log'"
pkill -TERM -P "$first" 2>/dev/null
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
# The window's process may outlive xvfb-run a while on a loaded machine; its lock goes with it.
for _ in $(seq 1 1200); do
  flock -n "$lock.lock" true 2>/dev/null && break
  sleep 0.1
done
(cd "$work/first" && timeout 120 "${first_env[@]}" "$launcher" list >"$work/first/list3.out" 2>&1)
check "alone, the next start goes through the recorded folder" test $? = 0 -a ! -e "$data/private-sweep.pending" -a ! -e "$data/cache/theirs.bin"

for name in default steps servers empty nodisplay; do
  if [[ -s "$work/$name/stderr" ]]; then
    echo "--- stderr of $name"
    head -n 20 "$work/$name/stderr"
  fi
done

if ((failures > 0)); then
  echo "$failures check(s) failed"
  for name in default steps servers empty nodisplay; do
    echo "--- log of $name"
    log_of "$name"
  done
  exit 1
fi
echo "pictures in $out"
