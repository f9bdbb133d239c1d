#!/bin/sh
# Installs what is missing, builds Pelkor and runs every test.
#
#   scripts/test.sh              the normal build and every test
#   scripts/test.sh --sanitize   the engine tests and every fuzz seed under
#                                AddressSanitizer and UndefinedBehaviorSanitizer
#                                (one clang tree), and the queue, progress,
#                                cancel, settings, tree hand-over, rewrite and
#                                application-scan tests under ThreadSanitizer
#
# Each phase prints how long it took, so a slow one shows in the log.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
. "$root/scripts/build-trees.sh"

timed setup "$root/scripts/setup.sh"

export LANG=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen
unset LC_ALL LANGUAGE
# A test function may take as long as ctest gives the whole test: on two busy
# cores, with tests side by side, the longest sanitized ones near Qt Test's
# own limit of five minutes.
export QTEST_FUNCTION_TIMEOUT=900000

# Runs ctest in a build folder with the given selection, one test more at a
# time than there are processors, since many tests mostly wait on files and
# child processes. Each test is isolated by tests/support/run-isolated.sh.
run_tests() {
    build=$1
    shift
    ctest --test-dir "$build" --output-on-failure --timeout 900 --parallel "$(($(nproc) + 1))" "$@"
}

# Builds only the test programs a ctest selection runs (and what they link),
# then runs that selection. Every selected test must run a program of ours
# through the isolating runner, so that its target is known.
build_and_run_selection() {
    build=$1
    shift
    targets=$(ctest --test-dir "$build" --show-only=json-v1 "$@" | python3 -c '
import json, os, sys
tests = json.load(sys.stdin)["tests"]
if not tests:
    sys.exit("the selection holds no test")
for test in tests:
    command = test.get("command", [])
    if len(command) < 2 or not command[0].endswith("run-isolated.sh"):
        sys.exit("cannot tell which program " + test["name"] + " needs")
print(" ".join(sorted({os.path.basename(test["command"][1]) for test in tests})))
')
    # shellcheck disable=SC2086
    timed "build $(basename "$build")" cmake --build "$build" --target $targets
    timed "tests $(basename "$build")" run_tests "$build" "$@"
}

case "$mode" in
"")
    build=${PELKOR_BUILD_DIR:-$root/build}
    timed "configure build" cmake -S "$root" -B "$build" -G Ninja
    timed "build build" cmake --build "$build"
    timed "tests build" run_tests "$build"
    ;;
--sanitize)
    suppressions="$root/tests/support/sanitizers"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export LSAN_OPTIONS="suppressions=$suppressions/leaks.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export TSAN_OPTIONS="suppressions=$suppressions/threads.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"

    configure_address_tree "$root"
    build_and_run_selection "$address_tree" -L "platform|core|archive"
    timed "fuzz seeds" "$root/scripts/fuzz.sh" --check

    thread_tree=$root/build-tsan
    timed "configure build-tsan" cmake -S "$root" -B "$thread_tree" -G Ninja \
        -DPELKOR_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
    build_and_run_selection "$thread_tree" \
        -R "^(DispatchTest|SettingsStoreTest|ArchiveNodeTest|ArchiveTreeTest|LibraryBackendTest|Archive7zTest|ArchiveThreadsTest|RewriteTest|ProgressViewTest|ProgressSheetTest|AppScanTest)$"
    ;;
*)
    echo "usage: $0 [--sanitize]" >&2
    exit 2
    ;;
esac
