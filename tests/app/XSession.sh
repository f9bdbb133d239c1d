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

# Starts the window manager (openbox) and waits until it is up, which it is
# once it names the current desktop.
start_window_manager() {
    openbox --sm-disable >/dev/null 2>&1 &
    manager=$!
    for _ in $(seq 100); do
        xdotool get_desktop >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "openbox did not start"
}
