#!/usr/bin/env bash
# A program carries none of the libraries named: the companion tool has no
# screen (no function of the window library or of the form library's
# editors and engine), and neither the tool nor the program carries the test
# kit.  Each library's own functions (strong text symbols) are looked for
# among the program's.
# Usage: tool_layers.sh PROGRAM LIBRARY...
set -u
tool=$1
shift
have=$(nm --defined-only "$tool" | awk '$2 == "T" { print $3 }' | sort -u) || exit 2
[ -n "$have" ] || { echo "FAIL: no symbols in $tool"; exit 2; }
failed=0
for lib in "$@"; do
    own=$(nm --defined-only "$lib" 2>/dev/null | awk '$2 == "T" { print $3 }' | sort -u)
    [ -n "$own" ] || { echo "FAIL: no symbols in $lib"; exit 2; }
    both=$(comm -12 <(echo "$have") <(echo "$own"))
    if [ -n "$both" ]; then
        echo "FAIL: $tool links $(basename "$lib"):"
        echo "$both" | head -10 | c++filt
        failed=1
    fi
done
exit $failed
