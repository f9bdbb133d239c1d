#!/bin/sh
# Runs the real program on a virtual display under a window manager (openbox)
# and keeps screenshots of how its windows are laid out: the archive window
# at its default size with a three-deep entry opened, the side pane's password
# overlay, the collapsed comment bar, and a window at twice the scale, which
# must lie inside the screen. The program runs from an installed tree (PREFIX).
#
#   LayoutRun.sh PREFIX ARTEFACTS
set -eu
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"
start_window_manager

# Starts the program on an archive and waits until its window shows the
# rows; the window's id goes to $window.
open_window() {
    "$pelkor" "$1" >/dev/null 2>&1 &
    running=$!
    window=$(window_named "$1") || return 1
    eventually 20 shows_rows "$window"
}

close_window() {
    kill "$running"
    wait "$running" 2>/dev/null || true
    running=""
}

python3 - <<'PY'
import zipfile
with zipfile.ZipFile("deep.zip", "w") as z:
    z.writestr("Quarterly reports/Northern region/March figures/summary of the quarter.txt", "figures\n")
    z.writestr("Quarterly reports/Northern region/March figures/travel costs.csv", "a,b\n")
    z.writestr("Quarterly reports/Northern region/overview.txt", "-\n")
    z.writestr("Quarterly reports/Southern region/overview.txt", "-\n")
    z.writestr("Quarterly reports/notes for the board.txt", "-\n")
with zipfile.ZipFile("commented.zip", "w") as z:
    z.writestr("readme.txt", "read me\n")
    z.comment = b"Release notes of the build, kept as the archive's comment."
PY
mkdir locked
echo "secret words" >locked/secret.txt
echo "plain words" >plain.txt
(cd locked && 7zz a -bso0 -pright ../locked.7z secret.txt) || fail "could not make locked.7z"
7zz a -bso0 locked.7z plain.txt || fail "could not add to locked.7z"

# The default size, every level of the deep entry opened from the keyboard:
# Home selects the top folder and * opens everything below it.
open_window deep.zip || fail "deep.zip did not show its rows"
xdotool windowfocus --sync "$window" mousemove --window "$window" 150 300 click 1
xdotool key --clearmodifiers Home asterisk
screenshot layout-deep-names
close_window

# The side pane's overlay over an encrypted entry, at the pane's default
# width; the arrow keys still move through the outline.
open_window locked.7z || fail "locked.7z did not show its rows"
xdotool windowfocus --sync "$window" mousemove --window "$window" 150 300 click 1
xdotool key --clearmodifiers Home Down
screenshot layout-pane-overlay
close_window

# The comment bar collapsed by a click on its toggle, at the bar's top left
# (the expanded bar is 180 high, above the status line).
open_window commented.zip || fail "commented.zip did not show its rows"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool windowfocus --sync "$window" mousemove --window "$window" 20 $((HEIGHT - 190)) click 1
screenshot layout-comment-collapsed
close_window

# At twice the scale the 1600x1000 screen is 800x500 for the program, less
# than the default size: the window, frame included, opens inside it.
export QT_SCALE_FACTOR=2
open_window deep.zip || fail "deep.zip did not show its rows at twice the scale"
screenshot layout-scale-2
inside_screen "$window" || fail "at twice the scale the window does not fit"
close_window
unset QT_SCALE_FACTOR
echo PASS
