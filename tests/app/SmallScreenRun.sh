#!/bin/sh
# Runs the real program under a window manager (openbox) on a netbook's
# 1024x600 screen: every window it opens (archive, settings on each page,
# About, preview, an alert, start, the start window's Create chooser, also
# drawn at twice the size, compress) lies inside the screen, frame included,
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

# The entry selected, once its side preview is there: an alert, then the
# preview window.
xdotool windowactivate --sync "$archive" mousemove --window "$archive" 150 300 click 1
xdotool key --clearmodifiers ctrl+a
settle
# An alert, the window that comes up: Remove (Delete) asks first; Escape
# answers Cancel.
shown=$(windows_of "$running")
before=$(shown_windows "$running")
xdotool windowactivate --sync "$archive" key --clearmodifiers Delete
eventually 10 shows_more_than "$running" "$before" || fail "Delete asked nothing"
alert=$(windows_of "$running" | grep -vxF "$shown" | head -n 1)
eventually 10 inside_screen "$alert" 2>/dev/null || inside_screen "$alert" || fail "the alert does not fit the screen"
screenshot small-screen-alert
xdotool windowactivate --sync "$alert" key --clearmodifiers Escape
eventually 10 shows_exactly "$running" "$before" || fail "Escape left the alert open"
xdotool windowactivate --sync "$archive" key --clearmodifiers space
fits notes.txt
screenshot small-screen-preview
kill "$running"
wait "$running" 2>/dev/null || true

# The start window and the compress window.
"$pelkor" >/dev/null 2>&1 &
running=$!
fits Pelkor
# The chooser of its Create tile (the start window opens expanded).
xdotool mousemove --window "$(window_named Pelkor)" 171 60 click 1
fits "Select files to create an archive"
screenshot small-screen-create-chooser
kill "$running"
wait "$running" 2>/dev/null || true
# Drawn at twice the size, as for weak sight, the chooser would be larger
# than the screen: it is made to fit, its buttons in view.
QT_SCALE_FACTOR=2 "$pelkor" >/dev/null 2>&1 &
running=$!
fits Pelkor
xdotool mousemove --window "$(window_named Pelkor)" 342 120 click 1
fits "Select files to create an archive"
screenshot small-screen-create-chooser-doubled
kill "$running"
wait "$running" 2>/dev/null || true
"$pelkor" --compress notes.txt >/dev/null 2>&1 &
running=$!
fits "Create a new archive"
screenshot small-screen-compress
echo PASS
