#!/bin/sh
# Runs the real program under a window manager (openbox) on a netbook's
# 1024x600 screen: every window it opens (archive, settings on each page,
# About, preview, start, compress) lies inside the screen, frame included,
# and the settings keep their Reset button in view (see the screenshots kept
# in the artefacts folder).
#
#   SmallScreenRun.sh PREFIX ARTEFACTS
set -eu
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"
start_window_manager

# Waits until the named window is shown and has settled inside the screen.
fits() {
    shown=$(window_named "$1") || fail "no window named $1"
    eventually 10 inside_screen "$shown" 2>/dev/null || inside_screen "$shown" || fail "$1 does not fit the screen"
}

python3 - <<'PY'
import zipfile
with zipfile.ZipFile("sample.zip", "w") as z:
    z.writestr("notes.txt", "Read me first.\n" * 40)
PY
echo notes >notes.txt

"$pelkor" sample.zip >/dev/null 2>&1 &
running=$!
fits sample.zip
archive=$(window_named sample.zip)
eventually 20 shows_rows "$archive" || fail "sample.zip shows no rows"

# The settings, on each page; the toolbar's items, left to right, 80 apart.
xdotool windowactivate --sync "$archive" key --clearmodifiers ctrl+comma
fits Settings
settings=$(window_named Settings)
screenshot small-screen-settings
for page in compression extraction; do
    case $page in
        compression) place=115 ;;
        extraction) place=200 ;;
    esac
    xdotool mousemove --window "$settings" "$place" 30 click 1
    screenshot "small-screen-settings-$page"
    fits Settings
done
xdotool windowactivate --sync "$settings" key --clearmodifiers Escape

# Help > About.
xdotool windowactivate --sync "$archive" key --clearmodifiers alt+h Return
fits "About Pelkor"
xdotool windowactivate --sync "$(window_named "About Pelkor")" key --clearmodifiers ctrl+w

# The preview window of the selected entry, once its side preview is there.
xdotool windowactivate --sync "$archive" mousemove --window "$archive" 150 300 click 1
xdotool key --clearmodifiers Home
settle
xdotool windowactivate --sync "$archive" key --clearmodifiers space
fits notes.txt
screenshot small-screen-preview
kill "$running"
wait "$running" 2>/dev/null || true

# The start window and the compress window.
"$pelkor" >/dev/null 2>&1 &
running=$!
fits Pelkor
kill "$running"
wait "$running" 2>/dev/null || true
"$pelkor" --compress notes.txt >/dev/null 2>&1 &
running=$!
fits "Create a new archive"
screenshot small-screen-compress
echo PASS
