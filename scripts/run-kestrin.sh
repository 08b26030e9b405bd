#!/usr/bin/env bash
# Installs what is missing, builds Kestrin and starts it on the current X11 display, with the
# pinned Codex CLI first on its PATH. Arguments after the options go to Kestrin.
# Usage: scripts/run-kestrin.sh [--no-install] [--build-dir DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
install=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-install) install=0; shift ;;
    --build-dir) build=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

# Kestrin needs an X11 session: global shortcuts and synthetic keys go through the X server.
if [ -z "${DISPLAY:-}" ]; then
  echo "run-kestrin: no X11 display (DISPLAY is not set); start Kestrin from an X11 desktop session" >&2
  exit 1
fi
if [ "${XDG_SESSION_TYPE:-}" = wayland ]; then
  echo "run-kestrin: this is a Wayland session; Kestrin needs an X11 session (log in with an X11 desktop)" >&2
  exit 1
fi

if [ $install = 1 ]; then
  if [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1; then
    bash "$root/scripts/install-deps.sh"
  else
    echo "run-kestrin: not root and no sudo: skipping the package check (scripts/install-deps.sh)" >&2
  fi
fi

export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrin/ccache}
[ -w "$(dirname "$CCACHE_DIR")" ] || export CCACHE_DIR=$HOME/.cache/kestrin-ccache
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kestrin -j "$(nproc)"

# The pinned Codex CLI that install-deps.sh cached outside the clone.
codex_dir=$(sed -n 's/^KESTRIN_CODEX_DIR:PATH=//p' "$build/CMakeCache.txt")
if [ -x "$codex_dir/node_modules/.bin/codex" ]; then
  export PATH="$codex_dir/node_modules/.bin:$PATH"
else
  echo "run-kestrin: the pinned Codex CLI is missing from $codex_dir; run scripts/install-deps.sh" >&2
fi
if ! codex login status >/dev/null 2>&1; then
  echo "run-kestrin: Codex reports no sign-in; sign in once with: $codex_dir/node_modules/.bin/codex login" >&2
fi

exec "$build/src/app/kestrin" "$@"
