#!/bin/sh
# Runs one test program with a fresh, private HOME and XDG folders, removed
# afterwards, so tests can run side by side.
#
# A test that stores secrets is added with PELKOR_TEST_SECRET_SERVICE=1 in its
# environment: it gets a private session bus with an unlocked keyring of its
# own. Every other test sees no session bus. Either way no test touches the
# person's keyring.
set -eu
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pelkor-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/state" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_STATE_HOME="$scratch/state"
export XDG_RUNTIME_DIR="$scratch/runtime"
export TMPDIR="$scratch"

if [ -z "${PELKOR_TEST_SECRET_SERVICE:-}" ]; then
    export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pelkor-no-bus
    "$@"
    exit
fi

mkdir -p "$HOME/.local/share/keyrings"
# The keyring daemon leaves when the bus ends with the test.
dbus-run-session -- sh -c '
    set -eu
    printf pelkor-test | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null
    exec "$@"
' sh "$@"
