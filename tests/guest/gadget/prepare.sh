#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. Lists in bins.txt the
# host, its add-on and the gadget stack's modules; writes cases.txt, the test's cases
# as the USB forms' table gives them (forms.cpp); and makes the binary report
# descriptor and, from reports/FORM, each form's reports (FORM.NN.bin) and the notes
# expected after them (FORM.notes).
set -euo pipefail
stage=$1
build=${QUORVANE_BUILD:?QUORVANE_BUILD names the build directory}
src=${QUORVANE_SRC:?QUORVANE_SRC names the source tree}
. "$src/tests/guest/kernel-modules.sh"
cxx=$(command -v c++ || command -v g++ || command -v clang++) || { echo "prepare: no C++ compiler" >&2; exit 1; }
"$cxx" -std=c++17 -O1 -Wall -Wextra -Wno-multichar -I "$src/tablet" -I "$src/platform/include" \
  -o "$stage/forms" "$stage/forms.cpp"
"$stage/forms" > "$stage/cases.txt"
rm "$stage/forms" "$stage/forms.cpp"
{
  echo "$build/bin/quorvane"
  echo "$build/bin/TabletDevice.so"
  for m in configfs udc-core libcomposite usb_f_hid dummy_hcd; do module "$m"; done
} > "$stage/bins.txt"
echo "$build" > "$stage/build-dir"
cp "$src/tests/guest/lib.sh" "$stage/"

# A vendor-defined HID report of 8 bytes: nothing in the guest reads it, but the HID
# function wants one.
printf '\x06\x00\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x95\x08\x09\x01\x81\x02\xc0' \
  > "$stage/report_desc.bin"
for form in $(cut -d' ' -f1 "$stage/cases.txt" | sort -u); do
  [ -f "$stage/reports/$form" ] || { echo "prepare: no reports/$form for the form $form" >&2; exit 1; }
  n=0
  : > "$stage/$form.notes"
  while IFS='|' read -r hex note; do
    case $hex in ''|'#'*) continue ;; esac
    n=$((n + 1))
    printf "$(echo $hex | sed 's/\([0-9a-f][0-9a-f]\)/\\x\1/g; s/ //g')" \
      > "$stage/$(printf '%s.%02d.bin' "$form" "$n")"
    echo "$(echo $note)" >> "$stage/$form.notes"
  done < "$stage/reports/$form"
done
rm -r "$stage/reports"
