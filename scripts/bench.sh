#!/usr/bin/env bash
# Builds and runs every benchmark, then prints their tables.
# Usage: scripts/bench.sh [--quick] [build-dir]   (default: build, configured as RelWithDebInfo)
#   --quick  the same rows from fewer rounds and shorter idle spans, in a few minutes: for a
#            developer checking a change; the figures to quote come from the full run.
# Only the tables go to standard output; what the programs log goes to BUILD/bench-logs/NAME.log.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=0 build=$root/build
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    -*) echo "usage: scripts/bench.sh [--quick] [build-dir]" >&2; exit 2 ;;
    *) build=$a ;;
  esac
done
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrin/ccache}
# Paths below the checkout are hashed relative to it, so every clone (CI's fresh one included)
# shares the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# Everything runs inside one private headless desktop (the snapshot benchmark needs AT-SPI and
# fixture windows, the idle coordinator benchmark the X display, the accessibility bus and the
# sound server; the capture benchmark the X display and its monitors; the agent benchmark does
# not mind it).
run_all() {
  local status=0 bench name log phrases
  local -a args
  mkdir -p "$build/bench-logs"
  phrases=$(mktemp)
  printf '%s\n' "open the terminal" "what time is it" "show me the weather" "close this window" >"$phrases"
  while IFS= read -r bench; do
    name=$(basename "$bench")
    log=$build/bench-logs/$name.log
    args=()
    if [ "$quick" = 1 ]; then
      # The arguments each program takes for a shorter run of the same rows.
      case $name in
        bench_app_start) args=(5 2) ;;               # idle seconds, warm starts
        bench_conversation_stream) args=(400) ;;     # deltas a second
        bench_coordinator_soak) args=(20) ;;         # requests
        bench_idle_coordinator) args=(10) ;;         # idle seconds
        bench_face_idle | bench_overlay_idle) args=(5) ;;  # seconds a row
        bench_island_idle) args=(5 2) ;;             # seconds a row, expand/collapse rounds
        bench_voice_hold | bench_voice_recognition) args=(--phrases "$phrases") ;;
      esac
    fi
    printf '\n== %s%s\n' "$name" "${args[*]:+ (${args[*]})}"
    if ! "$bench" "${args[@]}" 2>"$log"; then
      echo "$name failed; the end of its log ($log):" >&2
      tail -20 "$log" >&2
      status=1
    fi
  done < <(find "$build/bench" -type f -executable -name 'bench_*' | sort)
  rm -f "$phrases"
  return $status
}
export -f run_all
export build quick
exec bash "$root/scripts/desktop-session.sh" run -- bash -c run_all
