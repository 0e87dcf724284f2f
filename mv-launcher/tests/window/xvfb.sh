#!/usr/bin/env bash
# Runs one window test on a virtual display of its own: xvfb-run, starting its search for a free display
# at a random number so that tests (and other users of the machine) running at once rarely meet.
# Listing the tests needs no display. Without xvfb-run the tests are skipped (exit 77).
for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && exec "$@"
done
if ! command -v xvfb-run >/dev/null; then
  echo "skipped: xvfb-run is not installed (Debian package xvfb)"
  exit 77
fi
exec xvfb-run -a -n $((200 + RANDOM % 20000)) -s "-screen 0 1600x1000x24 -nolisten tcp" "$@"
