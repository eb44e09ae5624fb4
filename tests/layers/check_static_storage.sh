#!/bin/sh
# No layer of the program keeps state in static storage: every piece of
# state lives in an object that someone owns (the context, the window, the
# controller, the link), so a test or a second window starts from nothing
# and nothing leaks from one to the next. Lists every object in a writable
# data section (.data, .bss and their thread-local kin; not .data.rel.ro,
# which is read-only once the program is loaded) of the given static
# libraries, and fails on any not in the list below with its reason. What
# the compiler writes of its own is not the program's state: the unwinder's
# references (DW.ref.*) and the sanitizers' bookkeeping.
#   check_static_storage.sh <library.a>...
set -eu
# symbol (an extended regular expression on what objdump -C prints) <tab>
# why it may stay
allowed='platform::\(anonymous namespace\)::wakePipe	the signal handler'"'"'s self-pipe: a handler may only do async-signal-safe work, and a static descriptor is all it can reach
QMetaTypeId(QObject)?<.*>::qt_metatype_id\(\)::metatype_id	Qt'"'"'s registry of types, made by its own headers for a type sent over D-Bus or through a signal
QtPrivate::QMetaTypeInterfaceWrapper<.*>::metaType	the same registry'"'"'s entry for that type
QtPrivate::ConnectionTypes<.*>::types\(\)::t	Qt'"'"'s table of a signal'"'"'s argument types, made by its own headers for a connection'
faults=0
for library in "$@"; do
  found=$(objdump -t -C "$library" | awk '
    # address, flags (seven characters), section, then a tab, size and name
    match($0, /^[0-9a-f]+ ....... [^ \t]+\t/) {
      head = substr($0, 1, RLENGTH - 1); rest = substr($0, RLENGTH + 1)
      flags = substr(head, index(head, " ") + 1, 7)
      section = substr(head, index(head, " ") + 9)
      name = substr(rest, index(rest, " ") + 1)
      sub(/^\.hidden /, "", name)
      if (flags !~ /O/) next
      if (section ~ /^\.(data|bss|tdata|tbss)(\.|$)/ && section !~ /^\.data\.rel\.ro/ &&
          name !~ /^(DW\.ref\.|__asan|___asan|__odr_asan|__sancov|__ubsan)/)
        print name
    }' | sort -u)
  [ -n "$found" ] || continue
  printf '%s\n' "$found" | while IFS= read -r found_symbol; do
    # A static's guard variable stands or falls with the static.
    symbol=${found_symbol#guard variable for }
    if printf '%s\n' "$allowed" | cut -f1 | while IFS= read -r pattern; do
      printf '%s\n' "$symbol" | grep -qxE "$pattern" && echo allowed
    done | grep -q allowed; then continue; fi
    echo "$(basename "$library"): mutable static storage: $found_symbol"
  done
done > "${TMPDIR:-/tmp}/static_storage.$$"
faults=$(grep -c . "${TMPDIR:-/tmp}/static_storage.$$" || true)
cat "${TMPDIR:-/tmp}/static_storage.$$"
rm -f "${TMPDIR:-/tmp}/static_storage.$$"
echo "static storage: $faults objects outside the list"
[ "$faults" -eq 0 ]
