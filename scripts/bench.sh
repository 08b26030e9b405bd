#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table of their figures.
# Usage: scripts/bench.sh [build-dir]   (default: build, configured as RelWithDebInfo)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrin/ccache}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 >/dev/null

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
status=0
while IFS= read -r bench; do
  name=$(basename "$bench")
  echo "running $name ..." >&2
  if ! "$bench" | sed "s/^/$name\t/" >>"$rows"; then
    echo "$name failed" >&2
    status=1
  fi
done < <(find "$build/bench" -type f -executable -name 'bench_*' | sort)

{
  printf 'benchmark\tfigure\tvalue\tunit\n'
  cat "$rows"
} | column -t -s $'\t'
exit $status
