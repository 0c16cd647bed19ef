#!/bin/sh
# Builds the Win32 capture benchmark with MinGW-w64 and runs it under Wine on a 1920x1080
# virtual screen, in a Wine prefix of its own. Usage: bench/wine/run_capture_bench.sh [WORKDIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$root/build/wine-bench}
mkdir -p "$work"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -I"$root/src" -o "$work/capture_wine_bench.exe" \
  "$root/bench/wine/capture_wine_bench.cpp" "$root/src/vantor_igt/capture/win32/client_area_reader.cpp" \
  "$root/src/vantor_igt/capture/win32/window_lookup.cpp" -luser32 -lgdi32
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec xvfb-run -a -s "-screen 0 2048x1280x24" \
  sh -c 'wine "$0"; status=$?; wineserver -w; exit $status' "$work/capture_wine_bench.exe"
