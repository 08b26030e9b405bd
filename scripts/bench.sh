#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table of their figures.
# Usage: scripts/bench.sh [build-dir]   (default: build, configured as RelWithDebInfo)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrin/ccache}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 >/dev/null

# Everything runs inside one private headless desktop (the snapshot benchmark needs AT-SPI and
# fixture windows, the idle coordinator benchmark the X display, the accessibility bus and the
# sound server; the capture benchmark the X display and its monitors; the agent benchmark does
# not mind it).
run_all() {
  local status=0 bench name
  while IFS= read -r bench; do
    name=$(basename "$bench")
    printf '\n== %s\n' "$name"
    if ! "$bench"; then
      echo "$name failed" >&2
      status=1
    fi
  done < <(find "$build/bench" -type f -executable -name 'bench_*' | sort)
  return $status
}
export -f run_all
export build
exec bash "$root/scripts/desktop-session.sh" run -- bash -c run_all
