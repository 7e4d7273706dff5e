#!/usr/bin/env bash
# Runs a command on a virtual display of its own: Xvfb (1280x1024, 24-bit, no
# TCP) on the first free display number, open to this run's cookie only.
#
#   scripts/virtual-display.sh COMMAND [ARGUMENTS...]
#
# The command replaces this script, so its exit status and the signals it
# gets are its own. The server runs in a session of its own, under a keeper
# that makes the folder holding the cookie, starts the server and then waits
# for the command's process to end, however it ends (on its own, on Ctrl+C,
# killed), then stops the server and removes the folder: nothing is left
# behind. Since the server is outside the terminal's process group, Ctrl+C
# in the terminal reaches the command alone, which ends in its own way with
# its display still there.
#
# Until the command starts, Ctrl+C (SIGINT), SIGTERM or SIGHUP ends the
# set-up instead: the keeper stops the server if it runs and removes the
# folder if it was made, this script waits for that, then dies of the
# signal; the command never starts. Killed outright (SIGKILL) at any moment,
# the keeper notices and cleans up after it: everything the set-up makes is
# made by the keeper, once it watches.
#
# TAVOLIN_DISPLAY_HOOK, when set, names a program run in the foreground at
# each step of the set-up with the step's name as its argument: "start"
# (before the keeper), "keeper", "folder", "server cookie", "server",
# "client cookie" (run by the keeper, once each step is done) and "display"
# (once the display is known, just before the command). Tests use it to
# interrupt the set-up at a known step; it changes nothing else.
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
hook=${TAVOLIN_DISPLAY_HOOK:-}

# The keeper, in a session of its own. Its first line on the standard output
# is "<display number> <folder>" once the server accepts connections with the
# cookie of the folder's "client" file; it ends the output without one when
# the server could not be started (having said why on the standard error).
# SIGTERM stops the server and removes the folder at any step.
keeper() {
  set -u
  owner=$1 name=$2 hook=$3
  folder=
  # What the keeper and its steps say goes to the caller's standard error
  # (4), what bash says of a step a stop cuts short ("Terminated") nowhere.
  exec 4>&2 2>/dev/null
  stop() {
    trap '' TERM INT HUP
    # The server is the only process the keeper starts in the background.
    local server=${!:-}
    if [[ -n $server ]]; then
      kill -TERM "$server" 2>/dev/null || true
      for _ in {1..100}; do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$server" 2>/dev/null || true
    fi
    [[ -z $folder ]] || rm -rf "$folder"
    exit 0
  }
  trap stop TERM INT HUP
  step() { [[ -z $hook ]] || "$hook" "$1" </dev/null >/dev/null 2>&4 || true; }
  step keeper
  # A new folder of a name no one can guess, named before it is made, so
  # that a stop at any moment knows what to remove.
  folder="${TMPDIR:-/tmp}/tavolin-display.$$.$(printf %08x%08x "$SRANDOM" "$SRANDOM")"
  if ! mkdir -m 700 "$folder" 2>&4; then
    folder=
    echo "$name: the folder of the display could not be made" >&4
    stop
  fi
  step folder
  cookie=$(printf %08x%08x%08x%08x "$SRANDOM" "$SRANDOM" "$SRANDOM" "$SRANDOM")
  # The server takes every cookie of its file, whatever display it names.
  # The cookie goes to xauth on its standard input, never on a command line.
  if ! { : >"$folder/server" && echo "add :0 . $cookie" | xauth -q -f "$folder/server" source - 2>&4; }; then
    echo "$name: the cookie of the display could not be written" >&4
    stop
  fi
  step "server cookie"
  # The server reports its display number (-displayfd) once it accepts
  # connections, on the pipe read here; the pipe ends if it fails.
  exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -auth "$folder/server" \
              2>"$folder/log" </dev/null)
  step server
  number=
  read -r number <&3 || true
  if [[ ! $number =~ ^[0-9]+$ ]]; then
    echo "$name: Xvfb could not be started:" >&4
    cat "$folder/log" >&4 2>/dev/null || true
    stop
  fi
  if ! { : >"$folder/client" && echo "add :$number . $cookie" | xauth -q -f "$folder/client" source - 2>&4; }; then
    echo "$name: the cookie of the display could not be written" >&4
    stop
  fi
  step "client cookie"
  # Reported to the script; when it is gone (killed), the report goes
  # nowhere and the watch below ends at once.
  trap '' PIPE
  echo "$number $folder"
  exec >/dev/null 4>&-
  while kill -0 "$owner" 2>/dev/null && kill -0 "$!" 2>/dev/null; do sleep 0.1; done
  stop
}

# Ends the set-up on a signal: the keeper (once started) stops what it
# started and removes what it made, then this script dies of the signal.
# Further signals wait until that is done.
interrupted() {
  trap '' INT TERM HUP
  # Nothing more to say: not even bash's notice of a keeper stopped early.
  exec 2>/dev/null
  # The keeper is the only process this script starts in the background; its
  # process group is its session once it has one. It is told again until it
  # has ended: a signal that lands just after the fork, before the child has
  # set its own handlers, is lost.
  local started=${!:-}
  if [[ -n $started ]]; then
    while kill -0 "$started" 2>/dev/null; do
      kill -TERM -- "-$started" 2>/dev/null || kill -TERM "$started" 2>/dev/null || true
      sleep 0.1
    done
    wait "$started" 2>/dev/null || true
  fi
  trap - "$1"
  kill -s "$1" "$$"
}
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM
trap 'interrupted HUP' HUP
step() { [[ -z $hook ]] || "$hook" "$1" </dev/null >/dev/null || true; }

step start
exec {report}< <(exec setsid bash -c "$(declare -f keeper); keeper \"\$@\"" keeper "$$" "$0" "$hook" </dev/null)
number='' folder=''
read -r number folder <&"$report" || true
exec {report}<&-
if [[ ! $number =~ ^[0-9]+$ || -z $folder ]]; then
  # The keeper has said why and cleaned up.
  wait "$!" 2>/dev/null || true
  exit 1
fi
step display
unset TAVOLIN_DISPLAY_HOOK
export DISPLAY=":$number" XAUTHORITY="$folder/client"
# The traps go with the exec: the command gets the signals its own way.
exec "$@"
