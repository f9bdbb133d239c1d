#!/bin/sh
# Quit with a job running asks first, in the real program under a window
# manager (openbox): Ctrl+Q in the window of an extraction under way asks
# "A job is running. Quit and cancel it?"; Escape keeps the job; Ctrl+Q
# again, answered Quit, cancels it, removes what it wrote and ends the
# program. The question is kept as a screenshot in the artefacts folder.
#
#   QuitRun.sh PREFIX ARTEFACTS PELKOR
#
# PELKOR is the build tree's program: only its reader has the tests' switch
# that stalls the extraction.
set -eu
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"
pelkor=$3
start_window_manager

# shellcheck source=tests/app/StalledExtraction.sh
. "$(dirname "$0")/StalledExtraction.sh"
start_stalled_extraction "$pelkor"
running="$program"
eventually 20 shows_exactly "$program" 1 || fail "the extract window did not show"
window=$(windows_of "$program")

xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+q
eventually 20 shows_exactly "$program" 2 || fail "Ctrl+Q asked nothing while the job ran"
screenshot quit-question
question=$(windows_of "$program" | grep -v "^$window\$")
xdotool windowactivate --sync "$question" key --clearmodifiers Escape
eventually 20 shows_exactly "$program" 1 || fail "Escape did not close the question"
kill -0 "$program" 2>/dev/null || fail "the program ended when the question was cancelled"

xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+q
eventually 20 shows_exactly "$program" 2 || fail "the second Ctrl+Q asked nothing"
question=$(windows_of "$program" | grep -v "^$window\$")
# Cancel has the focus; the next button is Quit.
xdotool windowactivate --sync "$question" key --clearmodifiers Tab space
eventually 60 is_gone "$program" || fail "the program did not end after Quit"
wait "$program" || fail "the program ended with a failure"
running=""
left=$(ls -A)
[ "$left" = big.zip ] || fail "the extraction left: $(echo "$left" | tr '\n' ' ')"
echo "PASS"
