#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. The host and its add-on
# from $QUORVANE_BUILD, the kernel's evdev and uinput modules and evtest: the desktop's
# own settings read back from the virtual devices they shape.
set -euo pipefail
stage=$1
build=${QUORVANE_BUILD:?QUORVANE_BUILD names the build directory}
src=${QUORVANE_SRC:?QUORVANE_SRC names the source tree}

. "$src/tests/guest/kernel-modules.sh"

need=("$build/bin/quorvane" "$build/bin/TabletDevice.so" /usr/bin/evtest)
for f in "${need[@]}"; do
  [ -e "$f" ] || { echo "prepare: missing $f (tools/guest-test needs evtest)" >&2; exit 1; }
done
{
  printf '%s\n' "${need[@]}"
  module evdev
  module uinput
} > "$stage/bins.txt"
cp "$src/tests/guest/lib.sh" "$src/tests/guest/desktop/"*.script "$stage/"
echo "Q=$build/bin/quorvane" > "$stage/env.sh"
