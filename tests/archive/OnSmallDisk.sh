#!/bin/sh
# Runs the test program (with its arguments) with PELKOR_TEST_SMALL_DISK
# naming a 1 MB file system of its own: a tmpfs mounted in a mount namespace
# that ends with the program, so nothing outside sees it. Where mounting is
# not allowed, the program runs without it and its cases say why they skip.
#
#   OnSmallDisk.sh PROGRAM [ARGUMENTS...]
set -eu
small=$(mktemp -d)
# shellcheck disable=SC2016 # expanded by the shell in the namespace
mount_small='mount -t tmpfs -o size=1m,mode=0700 pelkor-small "$0"'
if unshare --mount --propagation private sh -c "$mount_small" "$small" 2>/dev/null; then
    # shellcheck disable=SC2016
    exec unshare --mount --propagation private \
        sh -c "$mount_small"' && export PELKOR_TEST_SMALL_DISK="$0" && exec "$@"' "$small" "$@"
fi
echo "OnSmallDisk.sh: mounting a small file system is not allowed here" >&2
exec "$@"
