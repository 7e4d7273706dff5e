#!/usr/bin/env bash
# Runs a command on a virtual display of its own: Xvfb (1280x1024, 24-bit, no
# TCP) on the first free display number, open to this run's cookie only.
#
#   scripts/virtual-display.sh COMMAND [ARGUMENTS...]
#
# The command replaces this script, so its exit status and the signals it
# gets are its own. The server runs in a session of its own, under a keeper
# that waits for the command's process to end, however it ends (on its own,
# on Ctrl+C, killed), then stops the server and removes the folder holding
# the cookie: nothing is left behind. Since the server is outside the
# terminal's process group, Ctrl+C in the terminal reaches the command alone,
# which ends in its own way with its display still there.
set -euo pipefail
if (( $# == 0 )); then
  echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
for tool in Xvfb xauth setsid; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is missing (scripts/deps.sh installs it)" >&2
    exit 1
  fi
done

folder=$(mktemp -d "${TMPDIR:-/tmp}/tavolin-display.XXXXXX")
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file, whatever display it names.
: >"$folder/server"
xauth -q -f "$folder/server" add :0 . "$cookie"

# The keeper: starts the server, reports the display number on its standard
# output (the server writes it there once it accepts connections, -displayfd),
# then waits for the process of this script (the command, once exec'd) to end.
keeper='
  owner=$1 folder=$2
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$folder/server" \
    3>&1 >"$folder/log" 2>&1 </dev/null &
  server=$!
  exec >/dev/null
  while kill -0 "$owner" 2>/dev/null && kill -0 "$server" 2>/dev/null; do sleep 0.1; done
  kill -TERM "$server" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$folder"
'
exec {report}< <(exec setsid bash -c "$keeper" keeper "$$" "$folder" </dev/null 2>/dev/null)
number=
read -r -u "$report" number || true
exec {report}<&-
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "$0: Xvfb could not be started:" >&2
  cat "$folder/log" >&2 2>/dev/null || true
  # The keeper removes the folder once this script has ended.
  exit 1
fi
: >"$folder/client"
xauth -q -f "$folder/client" add ":$number" . "$cookie"
export DISPLAY=":$number" XAUTHORITY="$folder/client"
exec "$@"
