#!/bin/sh
# Runs a test program inside a private D-Bus session that has gnome-keyring's
# Secret Service with an unlocked login keyring. Home, data and runtime
# folders are a fresh temporary folder, so no real keyring is touched.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-keyring-XXXXXX")
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT INT TERM
HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir"
export HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR
unset DBUS_SESSION_BUS_ADDRESS
# The keyring's password only protects this throw-away keyring.
dbus-run-session -- sh -c '
  printf %s velmora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
