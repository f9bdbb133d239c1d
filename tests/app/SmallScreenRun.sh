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

# The id of the shown window of that exact name, once there is one.
shown_window() {
    eventually 20 xdotool search --onlyvisible --limit 1 --name "^$1\$" >/dev/null 2>&1 || return 1
    xdotool search --onlyvisible --limit 1 --name "^$1\$" 2>/dev/null
}

# Waits until the named window is shown and has settled inside the screen.
fits() {
    shown=$(shown_window "$1") || fail "no window named $1"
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
archive=$(shown_window sample.zip)

# The settings, on each page; the toolbar's items, left to right, 80 apart.
xdotool windowactivate --sync "$archive" key --clearmodifiers ctrl+comma
fits Settings
settings=$(shown_window Settings)
sleep 1
import -window root "$artefacts/small-screen-settings.png"
for page in compression extraction; do
    case $page in
        compression) place=115 ;;
        extraction) place=200 ;;
    esac
    xdotool mousemove --window "$settings" "$place" 30 click 1
    sleep 1
    fits Settings
    import -window root "$artefacts/small-screen-settings-$page.png"
done
xdotool windowactivate --sync "$settings" key --clearmodifiers Escape

# Help > About.
xdotool windowactivate --sync "$archive" key --clearmodifiers alt+h Return
fits "About Pelkor"
xdotool windowactivate --sync "$(shown_window "About Pelkor")" key --clearmodifiers ctrl+w

# The preview window of the selected entry, once its side preview is there.
xdotool windowactivate --sync "$archive" mousemove --window "$archive" 150 300 click 1
xdotool key --clearmodifiers Home
sleep 1.5
xdotool windowactivate --sync "$archive" key --clearmodifiers space
fits notes.txt
sleep 1
import -window root "$artefacts/small-screen-preview.png"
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
import -window root "$artefacts/small-screen-compress.png"
echo PASS
