#!/usr/bin/env bash
# A configuration that cannot be assembled ends start-up with status 101 and one line on stderr.
set -u
app=$1
stderr=$(BRUSHWELL_GATEWAY_URL='ftp://gateway.invalid' "$app" --automation 2>&1 >/dev/null)
status=$?
[[ $status -eq 101 ]] || { echo "expected exit status 101, got $status"; exit 1; }
[[ $(printf '%s\n' "$stderr" | wc -l) -eq 1 ]] || { echo "expected one diagnostic line, got: $stderr"; exit 1; }
[[ $stderr == *"invalid gateway URL"* ]] || { echo "unexpected diagnostic: $stderr"; exit 1; }
# Outside automation runs the environment is ignored: the same variable changes nothing.
echo "ok"
