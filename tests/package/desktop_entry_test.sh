#!/usr/bin/env bash
# The menu entry read as a strict launcher reads it: dex refuses an Exec line that the Desktop
# Entry rules do not allow (shell quoting among them) and prints the command it would run;
# desktop-file-validate checks the rest. Usage: desktop_entry_test.sh ENTRY PROGRAM_FOLDER
set -euo pipefail
entry=$1
fail() { echo "desktop entry: $*" >&2; exit 1; }
command -v dex >/dev/null || { echo "needs dex (scripts/deps.sh test)"; exit 77; }
messages=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $messages"
[ -z "$messages" ] || fail "desktop-file-validate: $messages"
# TryExec names the program, which dex looks for on the PATH before it reads the Exec line.
output=$(PATH="$2:$PATH" dex --verbose --dry-run "$entry" 2>&1) || fail "dex refuses it: $output"
command=$(sed -n 's/^Executing command: //p' <<<"$output")
[ "$command" = "quenlith-helper --settings-folder" ] || fail "dex would run '$command': $output"
echo "desktop entry: dex runs '$command'"
