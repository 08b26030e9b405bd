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

# This script and the shells that started it mention the checkout too; they are not leftovers.
declare -A exempt=()
pid=$$
while [ -n "$pid" ] && [ "$pid" -gt 1 ] 2>/dev/null; do
  exempt[$pid]=1
  pid=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
done

leftovers() {
  local dir p state cmd
  for dir in /proc/[0-9]*; do
    p=${dir#/proc/}
    [ -n "${exempt[$p]:-}" ] && continue
    # Zombies are already dead; whoever reaps them is not us.
    state=$(awk '/^State:/ {print $2}' "$dir/status" 2>/dev/null) || continue
    [ -z "$state" ] || [ "$state" = Z ] && continue
    cmd=$(tr "\\0" " " 2>/dev/null < "$dir/cmdline") || continue
    [ -z "$cmd" ] && continue  # kernel threads
    if [[ $cmd == *"$root/"* ]] ||
       tr "\\0" "\\n" 2>/dev/null < "$dir/environ" | grep -qxF "KESTRIN_SOURCE_DIR=$root"; then
      # Its parent may be one of the exempt shells (a command substitution of this script).
      local parent
      parent=$(awk '/^PPid:/ {print $2}' "$dir/status" 2>/dev/null)
      [ "$parent" = $$ ] && continue
      printf '%s\t%s\n' "$p" "$cmd"
    fi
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
