#!/usr/bin/env bash
# vantor.exe's tracking under Wine: the frame rate its status window reports and the CPU share
# of its busiest thread (the tracking thread, which captures) and of the whole process, while it
# reads a 1920x1080 Win32 test game window for 10 seconds. Wine is not Windows: a report only.
# Usage: bench/wine/run_tracking_figures.sh PACKAGE_DIR GAME_WINDOW_EXE
#   PACKAGE_DIR: the unpacked zip (tools/test windows leaves it in build/windows-package/...)
#   GAME_WINDOW_EXE: build/plain/tests/program/vantor-test-game-window-win32.exe (built by tools/test windows)
set -euo pipefail
package=$1
game_window=$2
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; WINEPREFIX=$work/prefix wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
Xvfb :173 -screen 0 2048x1280x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:173
sleep 1
wineboot -i >/dev/null 2>&1; wineserver -w

convert -size 1920x1080 xc:'#6080a0' -fill '#203040' -draw 'rectangle 100,100 800,600' "BMP3:$work/gameplay.bmp"
coproc GAME { wine "$game_window"; }
read -r ready <&"${GAME[0]}"
echo "show Z:$work/gameplay.bmp" >&"${GAME[1]}"
read -r answer <&"${GAME[0]}"
[ "$answer" = ok ] || { echo "the game window answered: $ready / $answer" >&2; exit 1; }

cd "$work"
printf '[livesplit]\nenabled = 0\n' >vantor.ini
VANTOR_TRACE_STATUS=1 wine "$package/vantor.exe" >out.txt 2>trace.txt &
sleep 10  # start-up and the first rate measured
pid=$(pgrep -n -f 'vantor.exe' || true)
[ -n "$pid" ] || { echo "vantor.exe is not running" >&2; cat trace.txt >&2; exit 1; }
ticks() { awk '{print $14 + $15}' "$1" 2>/dev/null || echo 0; }
declare -A before
for t in /proc/$pid/task/*; do before[$t]=$(ticks "$t/stat"); done
process_before=$(ticks /proc/$pid/stat)
sleep 10
busiest=0
for t in /proc/$pid/task/*; do
  d=$(( $(ticks "$t/stat") - ${before[$t]:-0} ))
  [ $d -gt $busiest ] && busiest=$d
done
process=$(( $(ticks /proc/$pid/stat) - process_before ))
hz=$(getconf CLK_TCK)
rate=$(grep -a '^D2R window: playing - ' trace.txt | tail -n1 | sed 's/.* - //')
echo "vantor.exe under Wine, 1920x1080 game window: ${rate:-?} frames/s; busiest thread $((100 * busiest / hz / 10))% of a core, whole process $((100 * process / hz / 10))% of a core (10 s)"
