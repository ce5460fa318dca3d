# The udev rules' part of the maintainer scripts, put in both where they name it
# as the package is built (debian/rules, override_dh_installdeb).
#
# udev reads its rules when it starts or reloads. In a chroot or a container no udev
# runs here, and there is nothing to do.
live_udev() {
  # A chroot has a root of its own, unlike the first process.
  [ "$(stat -c %d/%i /)" = "$(stat -Lc %d/%i /proc/1/root 2>/dev/null)" ] &&
    [ -S /run/udev/control ] && command -v udevadm >/dev/null 2>&1
}

# Has the running udev read the rules again and apply them to the tablets plugged in
# and to /dev/uinput: what they grant is given, or taken back once they are gone.
udev_reload() {
  udevadm control --reload || true
  udevadm trigger --action=change --subsystem-match=usb --attr-match=idVendor=056a || true
  udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput || true
}
