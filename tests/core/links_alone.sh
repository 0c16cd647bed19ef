#!/bin/sh
# Fails when a program that should need only the analysis core loads Qt, libcurl or an X
# library, or OpenCV's video input (FFmpeg's libraries read the videos). The programs are
# linked with --no-as-needed, so what their targets declare shows in their NEEDED entries even
# where the code never calls it.
status=0
for program in "$@"; do
  found=$(readelf -d "$program" | grep NEEDED | grep -Ei 'Qt|curl|libX|xcb|opencv_videoio' || true)
  if [ -n "$found" ]; then
    echo "$program needs libraries beyond the analysis core:" >&2
    echo "$found" >&2
    status=1
  fi
done
exit $status
