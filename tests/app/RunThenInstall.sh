#!/bin/sh
# The README's order on the tree of a fresh clone: scripts/run.sh builds and
# starts the program, then `cmake --install build --prefix …` installs it,
# and the installed program starts and extracts with its installed reader.
# Run by .ci/run before the other tests build the rest of the tree. Each
# start is an extraction, which ends by itself.
#
#   RunThenInstall.sh   (from the repository's root; PELKOR_BUILD_DIR as for run.sh)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PELKOR_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/app/Waits.sh
. "$root/tests/app/Waits.sh"
python3 -c '
import sys, zipfile
for name in sys.argv[1:]:
    with zipfile.ZipFile(name + ".zip", "w") as z:
        z.writestr(name.rsplit("/", 1)[1] + ".txt", "inside\n")
' "$work/run" "$work/installed"

# Every start gets a HOME, runtime folder and display of its own.
isolated() {
    HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pelkor-no-bus xvfb-run -a "$@"
}
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"

isolated "$root/scripts/run.sh" --extract "$work/run.zip" || fail "scripts/run.sh failed"
# A lone item is extracted beside its archive.
[ "$(cat "$work/run.txt" 2>/dev/null)" = inside ] || fail "the program run.sh started extracted nothing"

cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed after scripts/run.sh"
isolated env -u PELKOR_TEST_READER "$work/prefix/bin/pelkor" --extract "$work/installed.zip" \
    || fail "the installed program failed"
[ "$(cat "$work/installed.txt" 2>/dev/null)" = inside ] || fail "the installed program extracted nothing"
echo "PASS"
