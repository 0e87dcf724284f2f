#!/bin/sh
# console_start.sh LAUNCHER: the console tool starts like a console program. The executable itself needs
# only the C and C++ runtimes (the toolkit is the window module's, libcurl and libcrypto are opened by their
# first use, the small C libraries are linked in), and a `list` opens neither libcurl nor libcrypto.
set -eu
exe=$1
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
if [ -z "$needed" ]; then
  echo "read no needed libraries from $exe" >&2
  exit 1
fi
# glibc's own parts, and the sanitizer trees' runtimes (gcc's are shared libraries; clang's asks for
# libresolv) are runtimes too.
runtimes='libstdc\+\+\.so\.6|libgcc_s\.so\.1|lib(c|m|pthread|dl|rt|resolv)\.so\.[0-9]+|ld-linux-x86-64\.so\.2'
runtimes="$runtimes|lib(a|ub)san\.so\.[0-9]+"
extra=$(printf '%s\n' "$needed" | grep -Evx "$runtimes" || true)
if [ -n "$extra" ]; then
  printf '%s needs more than the C and C++ runtimes at start:\n%s\n' "$exe" "$extra" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" MARVOLT_HOME="$work/home" MARVOLT_DATA_DIR="$work/data"
"$exe" add first --server mc.example.net:25565 --user Player >/dev/null
LD_DEBUG=files "$exe" list >"$work/list.out" 2>"$work/loader.log"
grep -q 'first' "$work/list.out" || { echo "list did not show the profile:" >&2; cat "$work/list.out" >&2; exit 1; }
if grep -E 'file=lib(curl|crypto|ssl)\.so' "$work/loader.log" >&2; then
  echo "a console list loaded the libraries above" >&2
  exit 1
fi
