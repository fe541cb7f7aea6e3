#!/bin/sh
# Compiler launcher: runs one compile command as given and keeps the warnings it
# printed in <object>.warnings beside the object (no such file when there were
# none). scripts/test.sh fails when it finds one, so being warning-free is
# checked without a flag in the compile command: the program build and the test
# build share every object.
object=
previous=
for argument in "$@"; do
    if [ "$previous" = "-o" ]; then
        object=$argument
    fi
    previous=$argument
done
log=$(mktemp) || exit 1
"$@" 2>"$log"
status=$?
cat "$log" >&2
if [ -n "$object" ]; then
    if grep -q "warning:" "$log"; then
        cp "$log" "$object.warnings"
    else
        rm -f "$object.warnings"
    fi
fi
rm -f "$log"
exit "$status"
