#!/bin/sh
# Runs the Win32 capture's driver under Wine on a virtual X display.
# Usage: run_driver.sh DRIVER.exe WINEPREFIX_DIR
set -eu
driver=$1
export WINEPREFIX="$2"
export WINEDEBUG=-all
# A fresh prefix would otherwise offer to install Mono and Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# 24-bit screen: compatible bitmaps then have 4 bytes a pixel, as on a Windows desktop.
# Display numbers from 170 up, clear of the private X servers of other tests running at once.
# wineserver -w: nothing of Wine outlives the test.
exec xvfb-run -n 170 -a -s "-screen 0 1280x1024x24" \
  sh -c 'wine "$0"; status=$?; wineserver -w; exit $status' "$driver"
