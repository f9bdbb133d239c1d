# shellcheck shell=sh
# How the end-to-end scripts wait: on what they wait for, never for a fixed
# time, with a ceiling that grows with the machine's load. Sourced by them.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The seconds a wait may take on this machine now: the base for a quiet
# machine, times the load per processor this process may use (two cores
# busy with a build give several times the base, up to eight). Read afresh
# for every wait, since the load of tests run side by side rises as they go.
# Waits end as soon as what they wait for happens; the ceiling only ends a
# wait for something that never comes.
ceiling() {
    awk -v base="$1" -v cores="$(nproc)" '{ scale = $1 / cores; if (scale < 1) scale = 1; if (scale > 8) scale = 8;
                                            printf "%d\n", base * scale + 0.5 }' /proc/loadavg
}

# Runs the check (a command line) every tenth of a second until it holds;
# false when it still does not once the ceiling for that many seconds has
# passed, however long each check takes on a busy machine.
eventually() {
    deadline=$(($(uptime_seconds) + $(ceiling "$1")))
    shift
    until "$@"; do
        [ "$(uptime_seconds)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Whole seconds since the machine started, read without running a program.
uptime_seconds() {
    read -r uptime _ </proc/uptime
    echo "${uptime%.*}"
}

is_gone() {
    ! kill -0 "$1" 2>/dev/null
}
