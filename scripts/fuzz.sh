#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a bounded time from its
# seed corpus. Exits non-zero when a fuzzer finds a crash (the reproducer is left in build-fuzz).
# Usage: scripts/fuzz.sh [seconds per target, default 60]
# Four targets: at the default the whole run fuzzes for four minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrin/ccache}
# Paths below the checkout are hashed relative to it, so every clone (CI's fresh one included)
# shares the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRIN_BUILD_FUZZERS=ON >/dev/null
targets=(agent_inbound_parser_fuzzer history_lines_fuzzer release_document_fuzzer snapshot_serializer_fuzzer)
cmake --build build-fuzz -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target "${targets[@]}"

status=0
run() {  # run TARGET SEEDS [DICT]
  local target=$1 seeds=$2 dict=${3:-}
  local work=build-fuzz/fuzz-work/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true
  echo "fuzzing $target for ${seconds}s"
  # -timeout: one input taking 10 s is a hang worth reporting; the RSS cap catches runaway memory.
  if ! "build-fuzz/tests/fuzz/$target" "$work/corpus" ${dict:+-dict="$dict"} -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" >"$work/log.txt" 2>&1; then
    echo "FAIL $target: see $work/log.txt and $work/artifacts/" >&2
    tail -40 "$work/log.txt" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/log.txt" || true
  fi
}
run agent_inbound_parser_fuzzer tests/fuzz/corpus/inbound_parser tests/fuzz/inbound_parser.dict
run history_lines_fuzzer tests/fuzz/corpus/history_lines tests/fuzz/history_lines.dict
run release_document_fuzzer tests/fuzz/corpus/release_document tests/fuzz/release_document.dict
# Its inputs are read as the steps that build an element tree: no words to suggest.
run snapshot_serializer_fuzzer tests/fuzz/corpus/snapshot_serializer
exit $status
