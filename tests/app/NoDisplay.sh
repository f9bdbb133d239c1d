#!/bin/sh
# Started without a display, the program says so on standard error and ends
# with status 2, rather than aborting with a core dump; standard output stays
# empty. Both with the platform Qt picks and with X11 named.
#
#   NoDisplay.sh PELKOR
set -eu
pelkor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("a.txt", "a")' "$work/a.zip"

for platform in "" xcb; do
    status=0
    if [ -n "$platform" ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM="$platform" \
            timeout 60 "$pelkor" "$work/a.zip" >"$work/out" 2>"$work/err" || status=$?
    else
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            timeout 60 "$pelkor" "$work/a.zip" >"$work/out" 2>"$work/err" || status=$?
    fi
    label=${platform:-default}
    [ "$status" = 2 ] || { echo "FAIL ($label): status $status, not 2"; cat "$work/err"; exit 1; }
    [ "$(cat "$work/err")" = "pelkor: cannot open a display" ] \
        || { echo "FAIL ($label): standard error was:"; cat "$work/err"; exit 1; }
    [ ! -s "$work/out" ] || { echo "FAIL ($label): standard output was:"; cat "$work/out"; exit 1; }
done
echo PASS
