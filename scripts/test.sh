#!/usr/bin/env bash
# Sets up everything on Debian 12 and runs every test: installs dependencies, builds (normal and
# ASan+UBSan), runs the unit tests under both, then the desktop and agent tests inside a private
# headless desktop session. Usage: scripts/test.sh [--no-install] [--quick]
#   --quick  skip the sanitizer build and the fuzzing run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
install=1 quick=0
for a in "$@"; do
  case $a in
    --no-install) install=0 ;;
    --quick) quick=1 ;;
    *) echo "usage: scripts/test.sh [--no-install] [--quick]" >&2; exit 2 ;;
  esac
done

[ $install = 1 ] && bash scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrin/ccache}
# Paths below the checkout are hashed relative to it, so every clone (CI's fresh one included)
# shares the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
mkdir -p "$CCACHE_DIR"
jobs=$(nproc)

build() {  # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

status=0
# The order of layers (docs/architecture.md): a wrong-way include or link fails here, by name.
python3 scripts/check-layers.py || status=1
# Coroutines: no capturing coroutine lambda, nothing GCC 12 destroys twice made in a co_await's statement.
python3 scripts/check-coroutine-lambdas.py || status=1
build build
# Unit tests need no display; desktop and agent tests start their own session per test.
(cd build && ctest -L unit -j "$jobs" --output-on-failure) || status=1
# Tests against real services (X11, AT-SPI, PulseAudio, the real Codex) run two at a time and get
# one more try: a loaded machine can delay a window manager or a bus past a test's patience.
(cd build && ctest -LE unit -j 2 --repeat until-pass:2 --output-on-failure) || status=1

if [ $quick = 0 ]; then
  build build-asan -DKESTRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest -L unit -j "$jobs" --output-on-failure) || status=1
  # set_text on real applications hands texts from the agent's JSON through coroutines, the
  # keyboard and the clipboard: the desktop tests that drive it run sanitized too, the executor's
  # set_text cases (desktop_executor_set_text_desktop_tests: its SetText, Password and Completed
  # tests, an entry of the sanitized build only) and the browser form's (all of that program).
  # Both programs record whole allocation stacks (tests/support/WholeAllocationStacks.cpp), so a
  # leak of memory GLib or libatspi handed us names our code that took it.
  (cd build-asan && export LSAN_OPTIONS=suppressions=$root/scripts/lsan-desktop.supp &&
    ctest -R '^(desktop_executor_set_text_desktop_tests|app_browser_form_desktop_tests)$' -j 2 --repeat until-pass:2 \
      --output-on-failure) || status=1
  if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh || status=1; fi
fi

# No process of ours may outlive the suite.
if [ -x scripts/check-leftovers.sh ]; then bash scripts/check-leftovers.sh || status=1; fi
exit $status
