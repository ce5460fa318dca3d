# Sourced by the payloads' prepare.sh: the kernel the harness boots (the newest
# /boot/vmlinuz-* with modules, or $QP_KERNEL_VERSION) as $kv, and `module NAME`, which
# prints the path of that kernel's NAME.ko or fails.
kv=${QP_KERNEL_VERSION:-}
if [ -z "$kv" ]; then
  for k in $(ls -1 /boot/vmlinuz-* | sed 's#^/boot/vmlinuz-##' | sort -V -r); do
    [ -f "/lib/modules/$k/modules.dep" ] && { kv=$k; break; }
  done
fi
module() {
  local found
  found=$(find "/usr/lib/modules/$kv" -name "$1.ko" | head -n 1)
  [ -n "$found" ] || { echo "prepare: no $1.ko for kernel $kv" >&2; exit 1; }
  echo "$found"
}
