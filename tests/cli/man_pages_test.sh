#!/usr/bin/env bash
# The man pages read cleanly and document what the programs accept: man (groff) reports no
# warning for any of them, and every option a program's --help lists is in its page.
#   usage: man_pages_test.sh PAGE[=PROGRAM] ...
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
fail=0
for entry in "$@"; do
    page=${entry%%=*}
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null) || {
        echo "man can't format $page: $warnings" >&2; fail=1; continue; }
    if [ -n "$warnings" ]; then echo "$page: $warnings" >&2; fail=1; fi
    if [[ $entry == *=* ]]; then
        program=${entry#*=}
        options=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
        [ -n "$options" ] || { echo "$program --help lists no option" >&2; fail=1; }
        for option in $options; do
            grep -qF -- "${option//-/\\-}" "$page" || { echo "$page does not document $option" >&2; fail=1; }
        done
    fi
done
[ $fail -eq 0 ] && echo "man pages: $# checked"
exit $fail
