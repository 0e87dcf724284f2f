#!/bin/sh
# window_imports.sh MODULE OUT: the linker's dynamic list of the symbols the window module leaves for
# the executable (and its libraries) to provide.
set -e
{
  echo '{'
  nm -D --undefined-only "$1" | awk '{ sub(/@.*/, "", $2); print "  " $2 ";" }'
  echo '};'
} > "$2.tmp"
mv "$2.tmp" "$2"
