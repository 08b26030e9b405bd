#!/usr/bin/env bash
# Fails when a process started by this checkout's test suite is still running, and lists it. Ours
# are the processes whose command line names this checkout (the build folders, test binaries,
# fixture scripts) or whose environment carries this checkout's KESTRIN_SOURCE_DIR (every test and
# everything it starts inherits that, a fixture renamed with exec -a too). A name alone says
# nothing: another checkout on the machine runs the same fixtures.
# Usage: scripts/check-leftovers.sh [--settle SECONDS]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
settle=3
if [ "${1:-}" = --settle ]; then settle=${2:-3}; fi

# Reads /proc/PID/status into $state and $parent: status_of PID. Fails when the process is gone.
# Everything below reads /proc with the shell's own builtins: a command per process read would
# take minutes on a busy machine.
status_of() {
  local key value
  state= parent=
  { while read -r key value _; do
      case $key in
        State:) state=$value ;;
        PPid:) parent=$value; return 0 ;;
      esac
    done <"/proc/$1/status"; } 2>/dev/null
  return 1
}

# This script and the shells that started it mention the checkout too; they are not leftovers.
declare -A exempt=()
pid=$$
while [ -n "$pid" ] && [ "$pid" -gt 1 ] 2>/dev/null; do
  exempt[$pid]=1
  status_of "$pid" || break
  pid=$parent
done

leftovers() {
  local dir p state parent cmd ours entry
  local -a words environment
  for dir in /proc/[0-9]*; do
    p=${dir#/proc/}
    [ -n "${exempt[$p]:-}" ] && continue
    status_of "$p" || continue
    # Zombies are already dead; whoever reaps them is not us.
    [ -z "$state" ] || [ "$state" = Z ] && continue
    # Its parent may be one of the exempt shells (a command substitution of this script).
    [ "$parent" = $$ ] && continue
    { mapfile -d '' -t words <"$dir/cmdline"; } 2>/dev/null || continue
    [ ${#words[@]} = 0 ] && continue  # kernel threads
    cmd="${words[*]}"
    ours=0
    if [[ $cmd == *"$root/"* ]]; then
      ours=1
    elif { mapfile -d '' -t environment <"$dir/environ"; } 2>/dev/null; then
      for entry in "${environment[@]}"; do
        if [ "$entry" = "KESTRIN_SOURCE_DIR=$root" ]; then ours=1; break; fi
      done
    fi
    [ $ours = 1 ] && printf '%s\t%s\n' "$p" "$cmd"
  done
}

# Children killed at the very end of the last test may still be on their way out.
deadline=$((SECONDS + settle))
while :; do
  found=$(leftovers)
  [ -z "$found" ] && exit 0
  [ $SECONDS -ge $deadline ] && break
  sleep 0.2
done
echo "check-leftovers: processes started by the tests are still running:" >&2
printf '%s\n' "$found" | sed 's/^/  /' >&2
exit 1
