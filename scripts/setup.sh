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
zlib1g-dev liblzma-dev libzstd-dev liblz4-dev zstd lz4 xz-utils
7zip zip unzip python3
dbus dbus-x11 gnome-keyring libsecret-tools
xvfb xauth xdg-utils xdotool openbox x11-utils imagemagick fonts-dejavu-core desktop-file-utils
"

missing=""
for package in $PACKAGES; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing="$missing $package"
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
else
    as_root="sudo"
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# A fresh desktop often runs unattended upgrades: wait for their lock
# instead of failing.
wait_for_lock="-o DPkg::Lock::Timeout=600"
# shellcheck disable=SC2086
$as_root apt-get $wait_for_lock update -q
# shellcheck disable=SC2086
$as_root apt-get $wait_for_lock install -y -q --no-install-recommends $missing
