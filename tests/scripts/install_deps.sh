#!/usr/bin/env bash
# scripts/install-deps against stub dpkg-query, apt-get, sudo and id on PATH: it asks dpkg once for the
# whole list, installs exactly the packages that are not installed, through sudo unless it runs as root,
# and runs nothing else when nothing is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs="$work/bin"
mkdir -p "$stubs"

# dpkg-query -W -f=FORMAT NAME...: FORMAT for each known name, with ${Package} and ${Status} filled in, the
# status from $STUB_STATUS ("name=status" lines, else installed; "unknown" leaves the name out and fails,
# as dpkg-query does).
cat >"$stubs/dpkg-query" <<'SH'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$STUB_LOG"
[[ "$1" == -W && "$2" == -f=* ]] || { echo "unexpected arguments: $*" >&2; exit 3; }
format=${2#-f=}
shift 2
declare -A given=()
while IFS='=' read -r name status; do
  if [[ -n "$name" ]]; then given[$name]=$status; fi
done <<<"$STUB_STATUS"
rc=0
for name in "$@"; do
  status=${given[$name]:-install ok installed}
  if [[ "$status" == unknown ]]; then
    echo "dpkg-query: no packages found matching $name" >&2
    rc=1
  else
    line=${format//'${Package}'/$name}
    printf '%b' "${line//'${Status}'/$status}"
  fi
done
exit "$rc"
SH
cat >"$stubs/apt-get" <<'SH'
#!/usr/bin/env bash
echo "${STUB_PREFIX:-}apt-get $*" >>"$STUB_LOG"
SH
cat >"$stubs/sudo" <<'SH'
#!/usr/bin/env bash
STUB_PREFIX="sudo " exec "$@"
SH
cat >"$stubs/id" <<'SH'
#!/usr/bin/env bash
echo "$STUB_UID"
SH
# npm present, so that the list does not depend on this machine's Node.js.
printf '#!/bin/sh\n' >"$stubs/npm"
chmod +x "$stubs"/*

failures=0
# case_ NAME UID STATUS EXPECTED: runs install-deps with those package statuses as that user and compares
# the stubs' log; every case must ask dpkg-query once. A package that is not installed is one dpkg does
# not know, or one whose status is anything but "install ok installed". A package dpkg does not know
# must not stop the script either: dpkg-query fails then.
case_() {
  local name=$1 uid=$2 status=$3 expected=$4 log="$work/$1.log" output rc=0
  : >"$log"
  output=$(PATH="$stubs:$PATH" STUB_LOG="$log" STUB_STATUS="$status" STUB_UID="$uid" \
    "$root/scripts/install-deps" 2>&1) || rc=$?
  local got
  got=$(sed -E 's/^dpkg-query -W .*/dpkg-query (the whole list)/' "$log" | uniq)
  local queries
  queries=$(grep -c '^dpkg-query' "$log" || true)
  if ((rc != 0)) || [[ "$got" != "$expected" ]] || ((queries != 1)); then
    echo "FAIL $name (exit $rc, $queries dpkg-query runs)"
    echo "  expected:"; sed 's/^/    /' <<<"$expected"
    echo "  got:"; sed 's/^/    /' <<<"$got"
    echo "  output:"; sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

case_ nothing-missing 1000 "" "dpkg-query (the whole list)"
case_ missing-through-sudo 1000 $'cmake=unknown\nzstd=deinstall ok config-files\nxvfb=install ok half-configured' \
  "dpkg-query (the whole list)
sudo apt-get update -qq
sudo apt-get install -y -qq --no-install-recommends cmake zstd xvfb"
case_ missing-as-root 0 "g++-mingw-w64-x86-64-posix=unknown" \
  "dpkg-query (the whole list)
apt-get update -qq
apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix"

((failures == 0))
