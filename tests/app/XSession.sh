# shellcheck shell=sh
# What every run of the installed program on a virtual display starts with,
# sourced by the *Run.sh scripts (their arguments: PREFIX ARTEFACTS). The
# program is on the PATH with its desktop entry found, as after installing;
# the run works in a new folder, removed at the end with every process whose
# id is in $running or $manager.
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

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The seconds a wait for the program may take on this machine: the base for
# a quiet machine, times the load per processor the run starts under (two
# cores busy with a build give several times the base, up to eight). Waits
# end as soon as what they wait for happens; the ceiling only ends a wait for
# something that never comes.
load_scale=$(awk -v cores="$(nproc)" '{ scale = $1 / cores; if (scale < 1) scale = 1; if (scale > 8) scale = 8;
                                        printf "%.1f\n", scale }' /proc/loadavg)
ceiling() {
    awk -v base="$1" -v scale="$load_scale" 'BEGIN { printf "%d\n", base * scale + 0.5 }'
}

# Runs the check (a command line) every tenth of a second until it holds;
# false when it still does not after the ceiling for that many seconds.
eventually() {
    seconds=$1
    shift
    tries=$(($(ceiling "$seconds") * 10))
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        tries=$((tries - 1))
        sleep 0.1
    done
    return 1
}

# Starts the window manager (openbox) and waits until it is up, which it is
# once it names the current desktop.
start_window_manager() {
    openbox --sm-disable >/dev/null 2>&1 &
    manager=$!
    eventually 10 xdotool get_desktop >/dev/null 2>&1 || fail "openbox did not start"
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
