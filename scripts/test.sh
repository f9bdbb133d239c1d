#!/bin/sh
# Installs what is missing, builds Pelkor and runs every test.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELKOR_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build"

export LANG=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen
unset LC_ALL LANGUAGE

# A private session bus with an unlocked keyring of its own, in a scratch HOME,
# so the tests that store secrets never touch the person's keyring.
session_home=$(mktemp -d "${TMPDIR:-/tmp}/pelkor-session.XXXXXX")
trap 'rm -rf "$session_home"' EXIT INT TERM
mkdir -p "$session_home/.local/share/keyrings"

HOME="$session_home" dbus-run-session -- sh -c '
    set -eu
    printf pelkor-test | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null
    export PELKOR_TEST_SECRET_SERVICE=1
    ctest --test-dir "$1" --output-on-failure --timeout 600
' sh "$build"
