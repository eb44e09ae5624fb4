#!/bin/sh
# Builds the Debian package and checks it as a user would get it.
#
#   scripts/package.sh
#
# 1. dpkg-buildpackage -b -us -uc in a copy of the tree (it writes beside the
#    tree it builds), the results collected in dist/. DEB_BUILD_OPTIONS is
#    passed on: CI sets nocheck, as its suite has just passed.
# 2. lintian on the package: no error or warning but those overridden in
#    debian/quorvin.lintian-overrides, each with its reason.
# 3. A clean Debian 12 (debootstrap's minbase variant) in which apt installs
#    the package, so that a missing dependency shows; the installed
#    quorvin-sim runs on Qt's offscreen platform until its picture is written;
#    the menu entry, AppStream entry, manual pages, Upgrade page, web page,
#    README with the pages the manual pages name, udev rule, systemd units
#    (installed, none enabled), the service's user and quorvinctl are
#    checked, and the installed service runs on the kernel tty rig as the
#    service's user (how the manual pages format is the test suite's); the package is
#    purged and nothing it installed is left.
#
# Needs root for the chroot (CI is root); run by a user it names the sudo
# line and stops. Installs what it needs from Debian's packages, and fetches
# the clean system from the Debian mirror that apt uses. Ends with
# "N passed, M failed".
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "package.sh makes a chroot: run it as root (sudo $0)"
  exit 1
fi
# debian/control's Build-Depends (dpkg-buildpackage insists on them all),
# then the packaging tools.
"$top/scripts/setup.sh"
"$top/scripts/setup.sh" dpkg-dev debhelper fakeroot lintian debootstrap appstream \
  desktop-file-utils

. "$top/scripts/checks.sh"
. "$top/scripts/program.sh"
work=$(mktemp -d)
root=$work/root
cleanup() {
  program_stop 5 || true
  for m in proc dev/pts sys "${top#/}/build" ""; do
    mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A step the rest needs: the command's output goes to LOG; when it fails, the
# log's end is shown and the checks end there.
must() {
  what=$1
  log=$2
  shift 2
  if "$@" >"$log" 2>&1; then done_ok=yes; else done_ok=no; fi
  check "$what" test "$done_ok" = yes
  [ "$done_ok" = yes ] || { tail -n 30 "$log"; checks_summary; exit 1; }
}

# ---------------------------------------------------------------- build
mkdir "$work/src"
# The tree as git has it (what a clone builds), with the working copy's
# changes; nothing from build folders.
(cd "$top" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$top" && xargs -0 cp -P --parents -t "$work/src")
echo "building the package (log: dist/build.log)"
mkdir -p "$top/dist"
must "dpkg-buildpackage builds the package" "$top/dist/build.log" \
  sh -c "cd '$work/src' && dpkg-buildpackage -b -us -uc"
rm -f "$top"/dist/*.deb "$top"/dist/*.buildinfo "$top"/dist/*.changes
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$top/dist/"
deb=$(ls "$top"/dist/quorvin_*.deb | grep -v dbgsym | head -n 1)
echo "built $(basename "$deb")"

# ---------------------------------------------------------------- lintian
lintian --allow-root --display-info --pedantic "$top"/dist/*.changes >"$work/lintian.txt" 2>&1 || true
sed 's/^/     | /' "$work/lintian.txt"
check "lintian finds no error or warning" sh -c "! grep -q '^[EW]: ' '$work/lintian.txt'"

# ---------------------------------------------------------------- install
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
  grep -v security | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
echo "a clean Debian 12 from $mirror (debootstrap, minbase)"
must "debootstrap makes a clean Debian 12" "$work/debootstrap.log" \
  debootstrap --variant=minbase bookworm "$root" "$mirror"
# The root a mount point of its own, as a booted system's is: the tty rig
# below makes its mounts private, which needs one.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

cp "$deb" "$root/tmp/"
in_root apt-get update -qq >"$work/update.log" 2>&1 || true
must "apt installs the package with its dependencies" "$work/apt.log" \
  in_root apt-get install -y -qq "/tmp/$(basename "$deb")"
in_root dpkg -L quorvin >"$work/files.txt"

id=$(sed -n 's|^/usr/share/metainfo/\(.*\)\.metainfo\.xml$|\1|p' "$work/files.txt")
check "the AppStream entry is installed (${id:-none})" test -n "$id"
check "appstreamcli validates it" appstreamcli validate --no-net \
  "$root/usr/share/metainfo/$id.metainfo.xml"
check "the menu entry is named after its id" test -f "$root/usr/share/applications/$id.desktop"
check "desktop-file-validate passes the menu entry" \
  desktop-file-validate "$root/usr/share/applications/$id.desktop"
check "the manual pages are installed" \
  test -f "$root/usr/share/man/man1/quorvin.1.gz" -a -f "$root/usr/share/man/man1/quorvin-sim.1.gz" \
    -a -f "$root/usr/share/man/man1/quorvin-history.1.gz"
check "the Upgrade page is installed" test -f "$root/usr/share/quorvin/upgrade.html"
check "the web page is installed" test -f "$root/usr/share/quorvin/webpict.html"
readme=$(grep -E '^/usr/share/doc/quorvin/README\.md(\.gz)?$' "$work/files.txt" || true)
check "the README is the package's documentation (${readme:-missing})" test -n "$readme"
# The pages beside it, each one the manual pages name in place and
# uncompressed, as the manual pages and the pages' own links name them.
named=$(for page in "$root"/usr/share/man/man1/quorvin*.1.gz; do zcat "$page"; done |
  sed -n 's/\\-/-/g; s|.*\(/usr/share/doc/quorvin/[^ ;,]*\).*|\1|p' | sed 's/\.$//' | sort -u)
check "the manual pages name the documentation" test -n "$named"
for path in $named; do
  check "$path, named by a manual page, is installed" test -f "$root$path"
done
rule=$(grep -E '^/(usr/)?lib/udev/rules.d/60-quorvin.rules$' "$work/files.txt" || true)
check "the udev rule is where Debian 12 keeps them (${rule:-missing})" test -n "$rule"
check "the systemd units are where Debian 12 keeps them" \
  test -f "$root/lib/systemd/system/quorvin.service" -a -f "$root/lib/systemd/system/quorvin@.service"
check "the modules' lock folder has its tmpfiles.d entry" \
  grep -q '^d /run/lock/quorvin 3775 root dialout' "$root/usr/lib/tmpfiles.d/quorvin.conf"
check "installing enables no unit" sh -c "! find '$root/etc/systemd/system' -name 'quorvin*' | grep -q ."
check "the package made the system user quorvin, in dialout" \
  sh -c "chroot '$root' id -nG quorvin | grep -qw dialout"
check "quorvinctl is installed with its manual page" \
  test -x "$root/usr/bin/quorvinctl" -a -f "$root/usr/share/man/man1/quorvinctl.1.gz"
check "the private driver libraries are in place" sh -c \
  "grep -q '/quorvin/libd2xx.so.1\$' '$work/files.txt' && grep -q '/quorvin/sim/libd2xx.so.1\$' '$work/files.txt'"
check "quorvin-web and its unit are installed" \
  test -x "$root/usr/bin/quorvin-web" -a -f "$root/lib/systemd/system/quorvin-web.service"
check "the package made the system user quorvin-web, in quorvin" \
  sh -c "chroot '$root' id -nG quorvin-web | grep -qw quorvin"
sed "s|^ExecStart=.*|ExecStart=$root/usr/bin/quorvin-web|" "$root/lib/systemd/system/quorvin-web.service" \
  >"$work/quorvin-web.service"
check "systemd-analyze verify finds nothing in quorvin-web.service" \
  sh -c "test -z \"\$(systemd-analyze verify --man=no '$work/quorvin-web.service' 2>&1)\""
web_exposure=$(systemd-analyze security --offline=true --no-pager "$work/quorvin-web.service" 2>&1 |
  sed -n 's/.*Overall exposure level.*: \([0-9.]*\) .*/\1/p')
check "quorvin-web.service's exposure is at most 2.0 (${web_exposure:-unknown})" \
  awk -v a="${web_exposure:-9}" 'BEGIN { exit !(a <= 2.0) }'
# The docs' first step: an account, its password on standard input.
printf 'first password\n' | in_root quorvin-web user add ann --role operator >"$work/web-user.log" 2>&1
check "quorvin-web user add makes /etc/quorvin/web-users, 0640 root:quorvin-web" \
  sh -c "test \"\$(chroot '$root' stat -c '%a %U %G' /etc/quorvin/web-users)\" = '640 root quorvin-web'"
check "quorvin-web user list names the account" \
  sh -c "chroot '$root' quorvin-web user list | grep -qx 'ann operator \\*'"
check "nothing from the build tree is installed" sh -c "! grep -qE '/(build|tests?)/' '$work/files.txt'"

# The installed program on the simulated module, writing its picture: the
# folders are made from outside, and named inside the chroot as they are
# there.
failed_before=$failed
program_start "$root/tmp/user" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/tmp/user XDG_DATA_HOME=/tmp/user/data XDG_RUNTIME_DIR=/tmp/user/runtime \
  QT_QPA_PLATFORM=offscreen quorvin-sim
check "the installed quorvin-sim writes $program_picture_file" program_picture
check "it ends with code 0 on SIGTERM" program_stop
[ "$failed" -eq "$failed_before" ] || sed 's/^/     | /' "$root/tmp/user/program.log"

# The installed service on a kernel tty as the package's user: the tty
# rig's service test (built by scripts/test.sh) run inside the installed
# system, with the installed unit's command line, user and umask, the
# installed program and quorvinctl; only the rig itself comes from the
# build tree, bound in at its own path.
rig=$top/build/tests/tty/tty_tests
if [ -x "$rig" ]; then
  mkdir -p "$root$top/build"
  mount --bind "$top/build" "$root$top/build"
  mount -t sysfs sysfs "$root/sys"
  mkdir -p "$root/dev/pts"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    QT_QPA_PLATFORM=offscreen QUORVIN_TTY_INSTALLED=1 \
    QUORVIN_TTY_UNIT=/lib/systemd/system/quorvin.service \
    "$rig" --gtest_filter='*TheServiceUnitsCommandLineRunsAsItsUserOnTheBridge' \
    >"$work/rig.log" 2>&1 || true
  check "the installed service reads, records, answers quorvinctl and stops on a kernel tty as quorvin" \
    sh -c "grep -q '^\[  PASSED  \] 1 test' '$work/rig.log' && ! grep -q SKIPPED '$work/rig.log'"
  grep -q '^\[  PASSED  \] 1 test' "$work/rig.log" || sed 's/^/     | /' "$work/rig.log" | tail -n 40
  umount "$root/dev/pts" "$root/sys" "$root$top/build"
else
  echo "skipped: the installed service on the kernel tty rig needs $rig (scripts/test.sh builds it)"
fi

# ---------------------------------------------------------------- purge
in_root apt-get purge -y -qq quorvin >"$work/purge.log" 2>&1 || true
left=""
while IFS= read -r f; do
  # Folders shared with the system (/lib is a link on Debian 12) stay.
  [ -d "$root$f" ] && continue
  if [ -e "$root$f" ] || [ -L "$root$f" ]; then left="$left $f"; fi
done <"$work/files.txt"
check "the purge leaves none of the package's files${left:+:$left}" test -z "$left"
own=""
for d in /usr/share/quorvin "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/quorvin"; do
  [ -e "$root$d" ] && own="$own $d"
done
check "nor its own folders${own:+:$own}" test -z "$own"
check "the package is gone from dpkg" sh -c "! chroot '$root' dpkg -s quorvin >/dev/null 2>&1"
# The picture is the user's data: a purge leaves it, as it leaves a home.
check "the user's $program_picture_file stays" test -s "$root/tmp/user/data/$program_picture_file"

checks_summary
