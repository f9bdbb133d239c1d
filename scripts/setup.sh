#!/bin/sh
# Installs every Debian package that building, running and testing Pelkor needs.
# Safe to run again: it only calls apt-get when a package is missing.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-svg-dev qt6-image-formats-plugins
qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
libgl-dev libxkbcommon-dev
libarchive-dev libarchive-tools libicu-dev qtkeychain-qt6-dev libseccomp-dev nettle-dev
zlib1g-dev liblzma-dev libzstd-dev liblz4-dev zstd lz4 xz-utils lzop lrzip
7zip zip unzip python3
dbus dbus-x11 gnome-keyring libsecret-tools
xvfb xauth xdg-utils xdotool openbox x11-utils imagemagick fonts-dejavu-core desktop-file-utils
"

# A package the package manager is upgrading right now (unattended upgrades
# on a fresh desktop) is neither missing nor ready: wait until it is settled.
status_of() {
    dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true
}
in_progress() {
    for package in $PACKAGES; do
        case $(status_of "$package") in
        half-installed | unpacked | half-configured | triggers-awaited | triggers-pending) echo "$package" ;;
        esac
    done
}
waited=0
busy=$(in_progress)
while [ -n "$busy" ] && [ "$waited" -lt 1800 ]; do
    [ "$waited" -eq 0 ] && echo "Waiting for the package manager to finish with: $(echo "$busy" | tr "\n" " ")"
    sleep 5
    waited=$((waited + 5))
    busy=$(in_progress)
done

missing=""
for package in $PACKAGES; do
    [ "$(status_of "$package")" = "installed" ] || missing="$missing $package"
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
else
    as_root="sudo"
fi

# Runs apt-get, and again while another package manager holds one of its
# locks (the package lists' lock has no timeout of its own), for up to half
# an hour.
apt_get() {
    tries=0
    while :; do
        # shellcheck disable=SC2086
        if output=$($as_root apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1); then
            printf '%s\n' "$output"
            return 0
        fi
        printf '%s\n' "$output" >&2
        case $output in
        *"Could not get lock"* | *"Unable to acquire"* | *"is locked by another process"*) ;;
        *) return 1 ;;
        esac
        tries=$((tries + 1))
        [ "$tries" -lt 180 ] || return 1
        echo "The package manager is busy; trying again in 10 s." >&2
        sleep 10
    done
}

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt_get update -q
# shellcheck disable=SC2086
apt_get install -y -q --no-install-recommends $missing
