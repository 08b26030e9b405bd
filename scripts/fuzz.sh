#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each from its seed corpus, then
# prints per target the inputs run, their rate, the coverage reached, the longest input its
# mutations made, and the resident memory after loading the corpus and at the end. Exits non-zero
# when a fuzzer finds a crash, a leak, a hang or runaway memory (the reproducer is left in
# build-fuzz/fuzz-work/TARGET/artifacts).
# Usage: scripts/fuzz.sh [seconds per target, default 60]
#        scripts/fuzz.sh --runs N [target ...]   each target (or those named) until it has run N
#                                                inputs, side by side
# Four targets: at the default the whole run fuzzes for four minutes. The long run
# (`nice bash scripts/fuzz.sh --runs 1000000`) takes about 20 minutes on a machine with four
# free cores.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60 runs=
only=()
case ${1:-} in
  --runs) runs=${2:?usage: scripts/fuzz.sh --runs N [target ...]}; only=("${@:3}") ;;
  '') ;;
  *) seconds=$1 ;;
esac
# The sanitizer keeps every distinct stack an allocation was made from, for good: with whole
# stacks that alone grows memory by hundreds of megabytes over a million inputs (the snapshot
# walk's recursion makes many), hiding any growth of the code's own, and recording them takes a
# third of each input's time. Two frames (the allocator and its caller) keep both small. None at
# all would hide every leak: the leak check counts memory whose caller is unknown as reachable.
# The canary below shows leaks are still reported.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}malloc_context_size=2
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrin/ccache}
# Paths below the checkout are hashed relative to it, so every clone (CI's fresh one included)
# shares the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRIN_BUILD_FUZZERS=ON >/dev/null
targets=(agent_inbound_parser_fuzzer history_lines_fuzzer release_document_fuzzer snapshot_serializer_fuzzer)
cmake --build build-fuzz -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target "${targets[@]}" sanitizer_canary_fuzzer

# A run that could not report a leak or a stack overflow would pass whatever the targets do: the
# canary target must fail on each of its two inputs, with the sanitizer's report of that fault.
canary() {  # canary INPUT REPORT WHAT
  local work=build-fuzz/fuzz-work/canary
  mkdir -p "$work"
  printf '%s' "$1" >"$work/$1"
  if build-fuzz/tests/fuzz/sanitizer_canary_fuzzer -detect_leaks=1 "$work/$1" >"$work/$1.log" 2>&1 ||
      ! grep -q "$2" "$work/$1.log"; then
    echo "FAIL: the fuzz runs would not report $3 (the canary's \"$1\" input gave no \"$2\"):" >&2
    tail -20 "$work/$1.log" >&2
    exit 1
  fi
}
canary leak 'ERROR: LeakSanitizer: detected memory leaks' 'a leak'
canary deep 'ERROR: AddressSanitizer: stack-overflow' 'a stack overflow'
echo "sanitizer check: a leaked input and a stack overflow on the small stack are both reported"

# A figure from libFuzzer's final statistics: stat_of NAME LOG.
stat_of() { grep -oE "stat::$1: *[0-9]+" "$2" | grep -oE '[0-9]+$' || echo '?'; }
# The resident memory (MB) on the first status line matching PATTERN in LOG (the last with tail).
rss_on() { grep -E "$1" "$2" | grep -oE 'rss: [0-9]+' | grep -oE '[0-9]+' | "${3:-head}" -1 || true; }
# A figure from the last status line that has it: last_of NAME LOG (cov, ft).
last_of() { grep -oE " $1: [0-9]+" "$2" | tail -1 | grep -oE '[0-9]+$' || echo '?'; }
# The longest input a mutation made that libFuzzer kept, from the "L: size/largest" of each NEW
# and REDUCE line in LOG (the seeds it loads print none); 0 when it kept none: made_longest LOG.
made_longest() {
  awk '/^#[0-9]+\t(NEW|REDUCE) / {
         for (i = 1; i < NF; i++) if ($i == "L:") { split($(i + 1), l, "/"); if (l[1] + 0 > m) m = l[1] + 0 }
       }
       END { print m + 0 }' "$1"
}
# The longest file in DIR, in bytes: longest_file DIR.
longest_file() { find "$1" -type f -printf '%s\n' | sort -n | tail -1; }
# The resident memory (MB) on the first status line at or past input N: rss_past N LOG.
rss_past() { awk -v n="$1" '/^#[0-9]+\t/ && substr($1, 2) + 0 >= n { for (i = 1; i < NF; i++) if ($i == "rss:") { print $(i + 1) + 0; exit } }' "$2"; }

run() {  # run TARGET SEEDS MAX_LEN [DICT]
  local target=$1 seeds=$2 max_len=$3 dict=${4:-}
  if [ ${#only[@]} -gt 0 ] && [[ " ${only[*]} " != *" $target "* ]]; then return 0; fi
  local work=build-fuzz/fuzz-work/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true
  local -a bound=(-max_total_time="$seconds")
  [ -n "$runs" ] && bound=(-runs="$runs")
  local began=$SECONDS
  # -timeout: one input taking 10 s is a hang worth reporting; the RSS cap catches runaway memory;
  # -detect_leaks: memory an input leaves allocated is a failure. -max_len keeps inputs to a few
  # kilobytes, which still nest deeper than the targets' small stacks allow a recursion to go.
  # -len_control=0: mutations may make inputs up to -max_len from the start. By default libFuzzer
  # starts at the longest seed and lengthens only after long spells without new coverage: even
  # over a million inputs it stayed there, nesting no deeper than the hand-written deep seeds.
  if ! "build-fuzz/tests/fuzz/$target" "$work/corpus" ${dict:+-dict="$dict"} "${bound[@]}" \
      -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -max_len="$max_len" -len_control=0 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/log.txt" 2>&1; then
    echo "FAIL $target: see $work/log.txt and $work/artifacts/" >&2
    tail -40 "$work/log.txt" >&2
    return 1
  fi
  local took=$(( SECONDS - began )) executed rate cov ft longest seed peak start settled end
  executed=$(stat_of number_of_executed_units "$work/log.txt")
  rate=$(stat_of average_exec_per_sec "$work/log.txt")
  cov=$(last_of cov "$work/log.txt")
  ft=$(last_of ft "$work/log.txt")
  longest=$(made_longest "$work/log.txt")
  seed=$(longest_file "$seeds")
  peak=$(stat_of peak_rss_mb "$work/log.txt")
  start=$(rss_on 'INITED' "$work/log.txt")
  end=$(rss_on 'DONE' "$work/log.txt" tail)
  # The sanitizer holds freed memory back for a while (its quarantine, 256 MB), so memory first
  # climbs for reasons of its own: growth is measured from a tenth of the way in.
  settled=$(rss_past $(( ${executed//\?/0} / 10 )) "$work/log.txt")
  echo "$target: $executed inputs in ${took} s, $rate a second; coverage $cov ($ft features); the" \
    "longest input its mutations made $longest bytes (seeds up to $seed, -max_len $max_len);" \
    "resident memory ${start:-?} MB after loading the corpus," \
    "${settled:-?} MB a tenth of the way in, ${end:-?} MB at the end (peak $peak MB); no crash, leak or hang"
}

status=0
if [ -n "$runs" ]; then
  echo "fuzzing each target for $runs inputs, side by side"
  pids=()
  run agent_inbound_parser_fuzzer tests/fuzz/corpus/inbound_parser 4096 tests/fuzz/inbound_parser.dict & pids+=($!)
  run history_lines_fuzzer tests/fuzz/corpus/history_lines 4096 tests/fuzz/history_lines.dict & pids+=($!)
  run release_document_fuzzer tests/fuzz/corpus/release_document 4096 tests/fuzz/release_document.dict & pids+=($!)
  run snapshot_serializer_fuzzer tests/fuzz/corpus/snapshot_serializer 2048 & pids+=($!)
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  exit $status
fi

echo "fuzzing each target for ${seconds}s"
run agent_inbound_parser_fuzzer tests/fuzz/corpus/inbound_parser 4096 tests/fuzz/inbound_parser.dict || status=1
run history_lines_fuzzer tests/fuzz/corpus/history_lines 4096 tests/fuzz/history_lines.dict || status=1
run release_document_fuzzer tests/fuzz/corpus/release_document 4096 tests/fuzz/release_document.dict || status=1
# Its inputs are read as the steps that build an element tree: no words to suggest. Each step
# takes a few bytes, so 2 KB already builds trees past every budget.
run snapshot_serializer_fuzzer tests/fuzz/corpus/snapshot_serializer 2048 || status=1
exit $status
