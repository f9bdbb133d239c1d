#!/bin/sh
# Installs what is missing, builds Pelkor and runs every test.
#
#   scripts/test.sh              the normal build and every test
#   scripts/test.sh --sanitize   the engine tests under AddressSanitizer and
#                                UndefinedBehaviorSanitizer, and the queue,
#                                progress, cancel, settings, tree
#                                hand-over, rewrite and application-scan
#                                tests under ThreadSanitizer
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}

"$root/scripts/setup.sh"

export LANG=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen
unset LC_ALL LANGUAGE

# Builds into a folder and runs ctest there with the given selection, inside
# a private session bus with an unlocked keyring of its own in a scratch HOME,
# so the tests that store secrets never touch the person's keyring.
build_and_test() {
    build=$1
    shift
    configure=$1
    shift
    # shellcheck disable=SC2086
    cmake -S "$root" -B "$build" -G Ninja $configure
    cmake --build "$build"
    session_home=$(mktemp -d "${TMPDIR:-/tmp}/pelkor-session.XXXXXX")
    mkdir -p "$session_home/.local/share/keyrings"
    status=0
    HOME="$session_home" dbus-run-session -- sh -c '
        set -eu
        printf pelkor-test | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null
        export PELKOR_TEST_SECRET_SERVICE=1
        build=$1
        shift
        ctest --test-dir "$build" --output-on-failure --timeout 900 "$@"
    ' sh "$build" "$@" || status=$?
    rm -rf "$session_home"
    return $status
}

case "$mode" in
"")
    build_and_test "${PELKOR_BUILD_DIR:-$root/build}" ""
    ;;
--sanitize)
    suppressions="$root/tests/support/sanitizers"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export LSAN_OPTIONS="suppressions=$suppressions/leaks.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export TSAN_OPTIONS="suppressions=$suppressions/threads.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"
    build_and_test "$root/build-asan" "-DPELKOR_SANITIZE=address;undefined -DCMAKE_BUILD_TYPE=Debug" \
        -L "platform|core|archive"
    build_and_test "$root/build-tsan" "-DPELKOR_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug" \
        -R "^(DispatchTest|SettingsStoreTest|ArchiveNodeTest|ArchiveTreeTest|LibraryBackendTest|Archive7zTest|ArchiveThreadsTest|RewriteTest|ProgressViewTest|ProgressSheetTest|AppScanTest)$"
    ;;
*)
    echo "usage: $0 [--sanitize]" >&2
    exit 2
    ;;
esac
