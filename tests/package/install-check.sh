#!/usr/bin/env bash
# Installs the package with apt in a throw-away Debian root, runs the installed host,
# checks that its files are where the system reads them, then removes and purges it
# and checks that nothing of it is left. Run as root inside that root:
#   tests/package/install-check.sh quorvane_VERSION_ARCH.deb
# The whole root (but for /proc, /sys, /dev, /run, /tmp and the clone of the sources)
# is listed with every file's hash before the install, after it and after the purge.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "package check: $*" >&2
  exit 1
}

# What dpkg and apt keep about packages, the linker's cache a new library rebuilds and
# man-db's index of the pages: written by every install, owned by no package.
admin='^/(var/lib/(dpkg|apt)|var/cache/(apt|debconf|ldconfig|man)|var/log|etc/ld\.so\.cache)(/|$)'

# One line a path: type, mode, owner, size, link target and a regular file's hash. No
# times: a file rewritten with the same content counts as kept.
export LC_ALL=C
snapshot() {
  local prune=(\( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp
    -o -path "$here" -o -path "$work" \) -prune -o)
  # A directory's size says only how many entries it has held.
  find / -xdev "${prune[@]}" \( -type d -printf '%p\t%y %m %u:%g\n' \) -o \
    -printf '%p\t%y %m %u:%g %s %l\n' | grep -Ev "$admin" |
    sort -t $'\t' -k1,1 >"$work/list"
  find / -xdev "${prune[@]}" -type f -print0 | xargs -0 -r md5sum |
    sed 's/^\([0-9a-f]*\)  \(.*\)$/\2\t\1/' | sort -t $'\t' -k1,1 >"$work/hashes"
  join -t $'\t' -a 1 "$work/list" "$work/hashes" >"$1"
}

# A user's settings, which the package must never touch.
settings=/root/.config/Tablet_Settings
if [ ! -e "$settings" ]; then
  mkdir -p /root/.config
  printf '# mine\nport = /dev/ttyUSB0\nthreshold = 0.3\n' >"$settings"
  trap 'rm -rf "$work"; rm -f "$settings"' EXIT
fi
dpkg-query -W -f '${Package}\n' | sort >"$work/packages-before"
snapshot "$work/before"

echo "== apt-get install $(basename "$deb")"
apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "the install failed"; }
version=$(dpkg-query -W -f '${Version}' quorvane)

[ "$(command -v quorvane)" = /usr/bin/quorvane ] || fail "quorvane is not /usr/bin/quorvane"
[ "$(quorvane --version)" = "quorvane $version" ] ||
  fail "quorvane --version says '$(quorvane --version)', the package is $version"
messages=$(quorvane demo --count 5 2>"$work/demo.log" | grep -c '^{"what":"B_MOUSE_') || true
[ "$messages" = 5 ] ||
  fail "the installed demo printed $messages messages, not 5: $(cat "$work/demo.log")"
# The package's own autopkgtest (debian/tests/control), as a test bed would run it.
mkdir "$work/autopkgtest"
AUTOPKGTEST_TMP="$work/autopkgtest" sh "$here/debian/tests/demo" ||
  fail "the package's autopkgtest debian/tests/demo failed"

# Where the system reads each file.
for f in /usr/bin/quorvane /usr/lib/quorvane/TabletDevice.so /usr/lib/quorvane/libplatform.so \
  /usr/share/man/man1/quorvane.1.gz /usr/share/man/man5/quorvane-recording.5.gz \
  /usr/share/bash-completion/completions/quorvane \
  /usr/lib/udev/rules.d/70-quorvane-usb.rules /usr/lib/udev/rules.d/70-quorvane-uinput.rules \
  /usr/lib/systemd/user/quorvane.service /usr/lib/modules-load.d/quorvane.conf \
  /usr/share/libwacom/quorvane-penpartner.tablet /usr/share/libwacom/quorvane-usb.tablet \
  /usr/share/libinput/50-quorvane.quirks \
  /usr/share/doc/quorvane/copyright; do
  [ -f "$f" ] || fail "not installed: $f"
done
for page in /usr/share/man/man1/quorvane.1.gz /usr/share/man/man5/quorvane-recording.5.gz; do
  gzip -t "$page" || fail "$page is not gzip"
done
grep -qx 'ExecStart=/usr/bin/quorvane run' /usr/lib/systemd/user/quorvane.service ||
  fail "the user unit does not start /usr/bin/quorvane run"
grep -qx uinput /usr/lib/modules-load.d/quorvane.conf || fail "no uinput in modules-load.d"
# The platform library through the host's run path, not the linker's search list.
found=$(ldd /usr/bin/quorvane | awk '$1 == "libplatform.so" { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = /usr/lib/quorvane/libplatform.so ] ||
  fail "quorvane does not find /usr/lib/quorvane/libplatform.so: $(ldd /usr/bin/quorvane)"
completed=$(bash -c 'source /usr/share/bash-completion/completions/quorvane
  COMP_WORDS=(quorvane re); COMP_CWORD=1; _quorvane; echo "${COMPREPLY[*]}"')
[ "$completed" = "record replay" ] || fail "the completion gave '$completed'"

# Everything the install added or changed is a file of this package or of a
# dependency apt brought in with it.
dpkg-query -W -f '${Package}\n' | sort >"$work/packages-after"
comm -13 "$work/packages-before" "$work/packages-after" >"$work/new-packages"
grep -qx quorvane "$work/new-packages" || fail "quorvane is not installed"
xargs dpkg -L <"$work/new-packages" | sort -u >"$work/owned"
snapshot "$work/installed"
diff "$work/before" "$work/installed" | sed -n 's/^> \([^\t]*\)\t.*/\1/p' >"$work/written" || true
diff "$work/before" "$work/installed" | sed -n 's/^< \([^\t]*\)\t.*/\1/p' >"$work/lost" || true
[ ! -s "$work/lost" ] || fail "the install changed or removed: $(cat "$work/lost")"
stray=$(comm -23 <(sort -u "$work/written") "$work/owned")
[ -z "$stray" ] || fail "the install wrote files outside its packages' lists: $stray"
dpkg -L quorvane | sort >"$work/quorvane-files"
echo "installed: $(grep -c . "$work/quorvane-files") paths; new packages: $(paste -sd' ' "$work/new-packages")"

echo "== apt-get remove quorvane"
apt-get remove -y -qq quorvane >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "remove failed"; }
left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done <"$work/quorvane-files") || true
[ -z "$left" ] || fail "left after remove: $left"

echo "== apt-get purge --autoremove quorvane"
apt-get purge -y -qq --autoremove quorvane >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "purge failed"; }
[ -z "$(dpkg-query -W -f '${db:Status-Abbrev}' quorvane 2>/dev/null)" ] ||
  fail "dpkg still knows quorvane: $(dpkg-query -W -f '${db:Status-Abbrev}' quorvane)"
snapshot "$work/purged"
diff "$work/before" "$work/purged" >"$work/diff" || fail "after the purge the root differs:
$(cat "$work/diff")"
echo "package check: installed, ran, removed and purged without a trace"
