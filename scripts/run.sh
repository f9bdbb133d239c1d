#!/bin/sh
# Installs what is missing, builds Pelkor and starts it with the given
# arguments, e.g. `scripts/run.sh some.zip`. Without a display, try
# `xvfb-run -a scripts/run.sh some.zip`.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELKOR_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: there is no display to show Pelkor on (DISPLAY and WAYLAND_DISPLAY are unset)" >&2
    exit 2
fi

cmake -S "$root" -B "$build" -G Ninja >/dev/null
# The program and everything `cmake --install` puts beside it: the archive
# reader, the desktop entry and icons.
cmake --build "$build" --target pelkor pelkor-reader pelkor_desktop_files
exec "$build/src/pelkor" "$@"
