#!/bin/sh
# Fetches Debian's prometheus and prometheus-node-exporter packages and
# unpacks them into a folder, never installing them: installed, they would
# start their daemons on a developer's PC. The status files' tests run the
# binaries from there (usr/bin/prometheus, promtool,
# prometheus-node-exporter) on loopback ports of their own.
#   scripts/prometheus-parts.sh DEST
# Does nothing when DEST already holds them. Exits 77 (a test's "skipped")
# when the packages cannot be had: no package lists and not root to fetch
# them, or no mirror. Under CI (CI=true) that is a failure instead.
set -eu
dest=${1:?usage: prometheus-parts.sh DEST}
packages="prometheus prometheus-node-exporter"

have() {
  [ -x "$dest/usr/bin/prometheus" ] && [ -x "$dest/usr/bin/promtool" ] &&
    [ -x "$dest/usr/bin/prometheus-node-exporter" ]
}
cannot() {
  echo "prometheus-parts: $*" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
}

if ! have; then
  command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null || cannot "needs apt-get and dpkg-deb (Debian)"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # As root apt would hand the download to its _apt user, which cannot
  # write into a private temporary folder.
  sandbox=""
  [ "$(id -u)" -eq 0 ] && sandbox="-o APT::Sandbox::User=root"
  fetch() {
    # shellcheck disable=SC2086
    (cd "$work" && apt-get download -q $sandbox $packages >"$work/log" 2>&1)
  }
  if ! fetch; then
    # A fresh system has no package lists yet.
    if [ "$(id -u)" -eq 0 ]; then
      apt-get update -qq >"$work/log" 2>&1 || { cat "$work/log" >&2; cannot "apt-get update failed"; }
      fetch || { cat "$work/log" >&2; cannot "apt-get download $packages failed"; }
    else
      cat "$work/log" >&2
      cannot "apt-get download $packages failed (run apt-get update as root first)"
    fi
  fi
  mkdir -p "$work/tree"
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/tree"; done
  # The packages' own listings, for the steps of docs/status-and-prometheus.md and their test.
  for deb in "$work"/*.deb; do
    dpkg-deb --show --showformat='${Package} ${Version}\n' "$deb" >>"$work/tree/versions"
  done
  # Moved into place whole, so that a test never finds half of it.
  mkdir -p "$(dirname "$dest")"
  rm -rf "$dest.new"
  mv "$work/tree" "$dest.new"
  rm -rf "$dest"
  mv "$dest.new" "$dest"
  have || cannot "the packages hold no binaries where expected"
fi
cat "$dest/versions"
