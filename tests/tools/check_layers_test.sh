#!/usr/bin/env bash
# tools/check-layers on small trees made here: an upward include, a sideways one, inspect using
# the application library, and includes that are allowed. Usage: check_layers_test.sh SCRIPT
set -euo pipefail

script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failed=0

make_file() {  # PATH LINE...: a file of the tree holding the given lines
  mkdir -p "$(dirname "$tree/$1")"
  printf '%s\n' "${@:2}" >"$tree/$1"
}

expect() {  # NAME STATUS EXPECTED-OUTPUT: runs the script on the tree and compares
  local status=0 output
  output=$("$script" "$tree" 2>&1) || status=$?
  if [ "$status" != "$2" ] || [ "$output" != "$3" ]; then
    echo "FAIL $1: exit $status (expected $2), output:"
    echo "$output"
    echo "expected:"
    echo "$3"
    failed=1
  else
    echo "ok $1"
  fi
}

# Allowed: own folder, a strictly lower layer from a sub-folder, system headers, a header that
# is not in the tree.
make_file src/vantor_core/utils.h '#pragma once' '#include <vector>'
make_file src/vantor_igt/capture/window_capture.h '#pragma once' '#include "vantor_core/utils.h"'
make_file src/vantor_igt/capture/win32/reader.cpp '#include "vantor_igt/capture/window_capture.h"' \
  '#include <windows.h>' '#include "vantor_win32_api.h"'
make_file src/vantor_igt/tracking/tracking_loop.h '#pragma once' '#include "vantor_igt/capture/window_capture.h"'
make_file src/vantor_igt/items/panel_tracker.h '#pragma once' '#  include "vantor_igt/tracking/tracking_loop.h"'
make_file src/inspect/main.cpp '#include "vantor_core/utils.h"' '#include "inspect/main.cpp"'
expect "allowed includes" 0 ""

# One upward include (tracking -> items, on line 3), one sideways (timer <-> items, same rank) and
# inspect using the application library though its rank is higher.
make_file src/vantor_igt/tracking/tracking_loop.h '#pragma once' '' '#include "vantor_igt/items/panel_tracker.h"'
make_file src/vantor_igt/timer/timer_link.h '#pragma once' '#include <vantor_igt/items/panel_tracker.h>'
make_file src/inspect/main.cpp '#include "vantor_core/utils.h"' '#include "vantor_igt/capture/window_capture.h"'
expect "violations" 1 "src/inspect/main.cpp:2: includes vantor_igt/capture/window_capture.h from layer src/vantor_igt/capture, which src/inspect may not use
src/vantor_igt/timer/timer_link.h:2: includes vantor_igt/items/panel_tracker.h from layer src/vantor_igt/items of the same rank
src/vantor_igt/tracking/tracking_loop.h:3: includes vantor_igt/items/panel_tracker.h from higher layer src/vantor_igt/items"

# A folder that the table does not know.
rm -rf "$tree/src/vantor_igt/timer" "$tree/src/inspect"
make_file src/vantor_igt/tracking/tracking_loop.h '#pragma once'
make_file src/vantor_igt/gadgets/gadget.cpp '#include "vantor_core/utils.h"'
expect "unknown folder" 1 "src/vantor_igt/gadgets/gadget.cpp:1: is in no layer of tools/check-layers' table"

exit "$failed"
