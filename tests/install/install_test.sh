#!/bin/sh
# Installs the build into a temporary prefix and checks the tree: every file
# in its place (the web page and the README among them), the program's
# RUNPATH finding the serial driver library from wherever the tree is moved
# to, LD_LIBRARY_PATH still able to put another library in front,
# quorvin-sim running the installed program on the simulated module (also
# through a link to it), the desktop entry naming what was installed, and
# the udev rule's syntax.
#   install_test.sh BUILD_DIR LIBDIR CMAKE APP_ID [UDEV_RULES_DIR [UNITS_DIR]]
# LIBDIR is CMake's CMAKE_INSTALL_LIBDIR for the build (lib, or
# lib/<multiarch> for the /usr prefix); CMAKE the cmake that configured it;
# APP_ID the AppStream id, which names the desktop entry and the metainfo;
# UDEV_RULES_DIR where the build installs the udev rule (empty: it does not,
# as in the Debian package, where dh_installudev puts it in); UNITS_DIR
# where it installs the systemd units (empty: it does not).
set -eu
build=$1
libdir=$2
cmake=$3
app_id=$4
rules_dir=${5:-}
units_dir=${6:-}
top=$(cd "$(dirname "$0")/../.." && pwd)
unset LD_LIBRARY_PATH LD_PRELOAD

. "$top/scripts/checks.sh"
. "$top/scripts/program.sh"

work=$(mktemp -d)
trap 'program_stop 5 || true; rm -rf "$work"' EXIT

prefix=$work/first
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

for f in bin/quorvin bin/quorvin-sim bin/quorvin-history bin/quorvinctl; do
  check "$f is an executable file" test -f "$prefix/$f" -a -x "$prefix/$f"
done
for f in "$libdir/quorvin/libd2xx.so.1" "$libdir/quorvin/sim/libd2xx.so.1" \
         "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
         "share/applications/$app_id.history.desktop" share/man/man1/quorvin-history.1 \
         share/icons/hicolor/scalable/apps/quorvin.svg \
         share/icons/hicolor/48x48/apps/quorvin.png \
         ${rules_dir:+"$rules_dir/60-quorvin.rules"} share/quorvin/upgrade.html \
         share/quorvin/webpict.html share/doc/quorvin/README.md \
         share/doc/quorvin/examples/quorvin.rules.yml \
         share/doc/quorvin/examples/quorvin-alarms.rules.yml \
         share/doc/quorvin/examples/alertmanager.yml \
         share/doc/quorvin/examples/mqtt-network.conf \
         share/doc/quorvin/grafana/quorvin-influxdb.json \
         share/doc/quorvin/grafana/quorvin-prometheus.json \
         share/man/man1/quorvin.1 share/man/man1/quorvin-sim.1 share/man/man1/quorvinctl.1 \
         share/man/man1/quorvin-web.1 bin/quorvin-web \
         ${units_dir:+"$units_dir/quorvin.service"} ${units_dir:+"$units_dir/quorvin@.service"} \
         ${units_dir:+"$units_dir/quorvin-web.service"}; do
  check "$f is installed" test -f "$prefix/$f"
done
# The documentation beside the README: every page, each link of them
# leading into the installed tree, and each file the manual pages name
# (by the configured prefix) installed.
for page in "$top"/docs/*.md; do
  check "share/doc/quorvin/docs/${page##*/} is installed" \
    test -f "$prefix/share/doc/quorvin/docs/${page##*/}"
done
check "the installed pages' links lead to installed files" \
  python3 "$top/tests/docs/check_links.py" "$prefix/share/doc/quorvin"
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
named=$(sed -n 's/\\-/-/g; s|.*\('"$configured"'/share/doc/quorvin/[^ ;,]*\).*|\1|p' \
          "$prefix"/share/man/man1/*.1 | sed 's/\.$//' | sort -u)
check "the manual pages name the installed documentation" test -n "$named"
for path in $named; do
  check "$path, named by a manual page, is installed" test -e "$prefix${path#"$configured"}"
done
check "no link-time name (libd2xx.so) is installed" \
  test -z "$(find "$prefix" -name libd2xx.so)"

dynamic() { readelf -d "$1" 2>/dev/null; }
runpath=$(dynamic "$prefix/bin/quorvin" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
check "bin/quorvin's RUNPATH is \$ORIGIN-relative ($runpath)" \
  sh -c "case '$runpath' in '\$ORIGIN/'*/quorvin) true;; *) false;; esac"
check "bin/quorvin has no RPATH (which would come before LD_LIBRARY_PATH)" \
  sh -c "! readelf -d '$prefix/bin/quorvin' | grep -q '(RPATH)'"
for f in bin/quorvin "$libdir/quorvin/libd2xx.so.1" "$libdir/quorvin/sim/libd2xx.so.1"; do
  check "$f names no folder of the build" sh -c "! readelf -d '$prefix/$f' | grep -qF '$build'"
done

# Where the dynamic loader finds libd2xx.so.1 for the program.
driver_of() {
  ldd "$1" | awk '$1 == "libd2xx.so.1" { print $3 }' | xargs -r readlink -f
}
serial_lib=$(readlink -f "$prefix/$libdir/quorvin/libd2xx.so.1")
check "bin/quorvin loads the installed serial driver library" \
  test "$(driver_of "$prefix/bin/quorvin")" = "$serial_lib"
check "bin/quorvin resolves every library" sh -c "! ldd '$prefix/bin/quorvin' | grep -q 'not found'"
sim_lib=$(readlink -f "$prefix/$libdir/quorvin/sim/libd2xx.so.1")
check "LD_LIBRARY_PATH puts another driver library in front" \
  test "$(LD_LIBRARY_PATH="$prefix/$libdir/quorvin/sim" driver_of "$prefix/bin/quorvin")" = "$sim_lib"

# The tree works from wherever it is moved to.
moved=$work/moved
mv "$prefix" "$moved"
check "after a move, bin/quorvin loads the moved serial library" \
  test "$(driver_of "$moved/bin/quorvin")" = "$(readlink -f "$moved/$libdir/quorvin/libd2xx.so.1")"

# quorvin-sim, started through a link in another folder, runs the installed
# program on the simulated module: the module's transcript shows the first
# reading, and SIGTERM closes the program (code 0).
mkdir -p "$work/links"
ln -s "$moved/bin/quorvin-sim" "$work/links/quorvin-sim"
QT_QPA_PLATFORM=offscreen
program_start "$work" env QUORVIN_SIM_TRANSCRIPT="$work/transcript" "$work/links/quorvin-sim"
check "quorvin-sim runs the program on the simulated module" \
  program_wait 10 grep -sqF '*X01\r' "$work/transcript"
program_stop || true
check "the installed program ends with code 0 on SIGTERM (it ended with $program_status)" \
  test "$program_status" = 0
[ "$failed" -eq 0 ] || sed 's/^/  | /' "$work/program.log"

# The desktop entries (the program's and the viewer's) start and show what
# was installed.
for entry in "$moved/share/applications/$app_id.desktop" \
             "$moved/share/applications/$app_id.history.desktop"; do
  name=${entry##*/}
  for key in Exec Icon; do
    # One word each: the program without arguments, the icon's name.
    # shellcheck disable=SC2013
    for value in $(sed -n "s/^$key=\([^ ]*\).*/\1/p" "$entry"); do
      case $key in
        Exec) check "$name: its program $value is installed" test -x "$moved/bin/$value" ;;
        Icon) check "$name: its icon $value is installed" \
                test -f "$moved/share/icons/hicolor/scalable/apps/$value.svg" ;;
      esac
    done
  done
  if command -v desktop-file-validate >/dev/null; then
    check "desktop-file-validate passes $name" desktop-file-validate "$entry"
  else
    echo "desktop-file-validate not found (Debian's desktop-file-utils): $name not validated"
  fi
done
# The viewer answers --version without a display.
check "the installed quorvin-history answers --version without a display" sh -c \
  "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '$moved/bin/quorvin-history' --version | grep -q '^quorvin-history '"
# The AppStream entry: valid, and naming the desktop entry and the version.
metainfo=$moved/share/metainfo/$app_id.metainfo.xml
check "the metainfo's launchable is the desktop entry" \
  grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"
if command -v appstreamcli >/dev/null; then
  check "appstreamcli validates the metainfo" appstreamcli validate --no-net "$metainfo"
else
  echo "appstreamcli not found (Debian's appstream): metainfo not validated"
fi

# The udev rule, token by token: KEY or KEY{attribute}, an operator and a
# quoted value, separated by commas, one rule to a line. Stricter than udev
# (no continuation lines, no trailing comma), which drops a rule whose pairs
# it cannot read with no more than a line in the journal.
bad=$(awk '
  /^[ \t]*(#|$)/ { next }
  {
    line = $0
    while (1) {
      if (!match(line, /^[A-Z_]+(\{[^}"]+\})?(==|!=|\+=|-=|:=|=)"[^"]*"/)) { print FILENAME ":" FNR ": " line; break }
      line = substr(line, RLENGTH + 1)
      if (line == "") break
      if (!match(line, /^, */)) { print FILENAME ":" FNR ": " line; break }
      line = substr(line, RLENGTH + 1)
    }
  }' "$top/packaging/60-quorvin.rules")
check "the udev rule reads as KEY{attr}OP\"value\" lists${bad:+: $bad}" test -z "$bad"

# ModemManager keeps off every FTDI bridge, not only the one serial number.
mm=$(grep -E '^SUBSYSTEM=="tty", ATTRS\{idVendor\}=="0403", ENV\{ID_MM_DEVICE_IGNORE\}="1"$' \
  "$top/packaging/60-quorvin.rules")
check "ModemManager is kept off every FTDI bridge" test -n "$mm"
if udevadm verify --help >/dev/null 2>&1; then
  check "udevadm verify accepts the rule" udevadm verify "$top/packaging/60-quorvin.rules"
else
  echo "udevadm verify not available (systemd before 254): the rule's syntax checked above only"
fi

checks_summary
