#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. Lists what the guest
# needs in bins.txt: the host and its add-on from $QUORVANE_BUILD, the kernel's evdev
# and uinput modules, evtest, libinput's tools and udev with the rules and data they read,
# and stages the shipped udev rule and the package's postinst, which applies it.
set -euo pipefail
stage=$1
build=${QUORVANE_BUILD:?QUORVANE_BUILD names the build directory}
src=${QUORVANE_SRC:?QUORVANE_SRC names the source tree}

. "$src/tests/guest/kernel-modules.sh"

need=("$build/bin/quorvane" "$build/bin/TabletDevice.so" /usr/bin/evtest /usr/bin/libinput
      /usr/libexec/libinput/libinput-list-devices /usr/libexec/libinput/libinput-debug-events
      /bin/udevadm /usr/lib/udev/rules.d /usr/lib/udev/libinput-device-group
      /usr/lib/udev/libinput-fuzz-extract /usr/lib/udev/libinput-fuzz-to-zero
      /usr/share/libinput /usr/share/libwacom /usr/bin/libwacom-list-local-devices
      /usr/libexec/libinput/libinput-quirks)
for f in "${need[@]}"; do
  [ -e "$f" ] || { echo "prepare: missing $f (tools/guest-test needs evtest, libinput-tools, libwacom-bin and udev)" >&2; exit 1; }
done
{
  printf '%s\n' "${need[@]}"
  module evdev
  module uinput
} > "$stage/bins.txt"
cp "$src/dist/udev/70-quorvane-uinput.rules" "$stage/"
# The postinst as the package has it: its udev part put in, as dh_installdeb does.
awk -v part="$src/debian/udev-reload.sh" '$0 == "#UDEV_RELOAD#" {while ((getline l < part) > 0) print l; next} {print}' \
  "$src/debian/quorvane.postinst" > "$stage/quorvane.postinst"
cp "$src/tests/guest/lib.sh" "$stage/"
mkdir -p "$stage/libwacom" && cp "$src"/dist/libwacom/*.tablet "$stage/libwacom/"  # as the package installs them
cp "$src/dist/libinput/50-quorvane.quirks" "$stage/"
cp "$src/tests/guest/usb/inject-usb.jsonl" "$stage/"  # the pen on QEMU's USB tablet
echo "prepare: kernel $kv, $(wc -l < "$stage/bins.txt") entries"
echo "Q=$build/bin/quorvane" > "$stage/env.sh"
