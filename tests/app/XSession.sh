# shellcheck shell=sh
# What every run of the installed program on a virtual display starts with,
# sourced by the *Run.sh scripts (their arguments: PREFIX ARTEFACTS). The
# program is on the PATH with its desktop entry found, as after installing;
# the run works in a new folder, removed at the end with every process whose
# id is in $running or $manager.
# shellcheck source=tests/app/Waits.sh
. "$(dirname "$0")/Waits.sh"
prefix=$1
artefacts=$2
pelkor=$prefix/bin/pelkor
export PATH="$prefix/bin:$PATH"
export XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
mkdir -p "$artefacts"
work=$(mktemp -d)
cd "$work"
running=""
manager=""
# shellcheck disable=SC2086
trap 'kill $manager $running 2>/dev/null || true; rm -rf "$work"' EXIT

# Starts the window manager (openbox) and waits until it is up, which it is
# once it names the current desktop.
start_window_manager() {
    openbox --sm-disable >/dev/null 2>&1 &
    manager=$!
    eventually 10 xdotool get_desktop >/dev/null 2>&1 || fail "openbox did not start"
}

# The id of a shown window of exactly that name, once there is one (Qt keeps
# hidden windows of some names too).
window_named() {
    eventually 20 xdotool search --onlyvisible --limit 1 --name "^$1\$" 2>/dev/null
}

no_window_named() {
    ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}

# Whether the window with that id is closed or hidden.
not_shown() {
    ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable
}

# The windows of the process that are shown, one id a line; a tooltip, which
# comes and goes with where the pointer rests, is none of them.
windows_of() {
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        window_type "$id" | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP || echo "$id"
    done
}

window_type() {
    xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null
}

# How many windows of the process are shown.
shown_windows() {
    windows_of "$1" | wc -l
}

# How many menus and other pop-ups of the process are shown: the windows
# the window manager leaves alone (override-redirect).
shown_popups() {
    for id in $(windows_of "$1"); do
        xwininfo -id "$id" 2>/dev/null | grep -q "Override Redirect State: yes" && echo "$id"
    done | wc -l
}

shows_popups() {
    [ "$(shown_popups "$1")" = "$2" ]
}

shows_more_than() {
    [ "$(shown_windows "$1")" -gt "$2" ]
}

shows_exactly() {
    [ "$(shown_windows "$1")" = "$2" ]
}

# Whether the archive window shows rows: its outline, under the column
# titles, is one plain colour until the listing is shown.
shows_rows() {
    [ "$(import -window "$1" -crop 240x50+2+130 +repage -format %k info: 2>/dev/null)" -gt 1 ] 2>/dev/null
}

# Keeps a picture of the screen in the artefacts folder once what the
# program draws has settled (two pictures in a row are the same), or after a
# short while when something on it keeps moving (settle waits for that alone).
screenshot() {
    settle
    import -window root "$artefacts/$1.png"
}

settle() {
    last_screen=""
    eventually 2 screen_settled || true
}

screen_settled() {
    screen=$(import -window root rgb:- 2>/dev/null | cksum)
    [ "$screen" = "$last_screen" ] && return 0
    last_screen=$screen
    return 1
}

# Whether the window, its frame included, lies inside the screen; says where
# it lies when it does not. The frame's extents (left, right, top, bottom)
# are the window manager's, around the window's place on the screen.
inside_screen() {
    x=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left Y: *//p')
    width=$(xwininfo -id "$1" | sed -n 's/.*Width: *//p')
    height=$(xwininfo -id "$1" | sed -n 's/.*Height: *//p')
    # shellcheck disable=SC2046
    set -- $(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    screen=$(xdotool getdisplaygeometry)
    [ $((x - $1)) -ge 0 ] && [ $((y - $3)) -ge 0 ] && [ $((x + width + $2)) -le "${screen% *}" ] \
        && [ $((y + height + $4)) -le "${screen#* }" ] && return 0
    echo "the window at $x,$y ${width}x$height, frame $*, leaves the $screen screen" >&2
    return 1
}
