#!/usr/bin/env bash
# A build with nothing changed does nothing: in a built tree, ninja finds no step to run (a generated file
# whose time moves, or one older than its source, would show here as a step to run).
#   noop_build.sh BUILD_TREE [target ...]
set -euo pipefail
tree=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the manifest under another name: a dry run that may regenerate build.ninja (CMake's glob check
# always asks to) stops right there, before it looks at a single step.
cp "$tree/build.ninja" "$work/manifest.ninja"
out=$(ninja -C "$tree" -f "$work/manifest.ninja" -n -d explain "$@" 2>&1)
if ! grep -q '^ninja: no work to do' <<<"$out"; then
  echo "FAIL a build with nothing changed would run steps:"
  grep -v '^ninja: Entering' <<<"$out" | head -60
  exit 1
fi
echo "ok   nothing to do"
