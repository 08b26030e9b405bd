#!/usr/bin/env bash
# Runs the pinned Codex CLI in app-server mode with no way out to the network: a private network
# namespace holding only loopback, a throw-away CODEX_HOME, and the mock model server of
# tests/fakes answering on loopback. Standard input and output are Codex's own, so a test can start
# this script wherever it would start `codex app-server`.
#
# Usage: scripts/run-codex-offline.sh [app-server]
# Environment (all optional):
#   KESTRIN_CODEX            the codex executable (default: the pinned native binary)
#   KESTRIN_MOCK_MODEL_LOG   file that receives one JSON line per model request
#   KESTRIN_CODEX_STDERR     file that receives Codex's standard error (default: inherited)
#   KESTRIN_CODEX_HOME_KEEP  folder to copy the throw-away CODEX_HOME into at exit (for debugging)
# Codex sees only PATH, HOME and CODEX_HOME. On SIGTERM the script passes the signal on to Codex,
# waits for it, stops the mock server and removes the throw-away folder; if the script itself is
# killed, Codex and the mock server are killed with it (parent-death signal).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
mode=${1:-app-server}
if [ "$mode" != app-server ]; then
  echo "usage: run-codex-offline.sh [app-server]" >&2
  exit 2
fi

# Step 1: enter a network namespace of our own (same process, so signals and stdio stay ours).
if [ -z "${KESTRIN_OFFLINE_NS:-}" ]; then
  export KESTRIN_OFFLINE_NS=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- bash "${BASH_SOURCE[0]}" "$@"
  else
    exec unshare --map-root-user --net -- bash "${BASH_SOURCE[0]}" "$@"
  fi
fi
unset KESTRIN_OFFLINE_NS
ip link set lo up

pinned=/var/cache/kestrin/codex-0.172.0/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex
codex=${KESTRIN_CODEX:-$pinned}
# The npm launcher is a node script that starts the native binary beside it; start that directly.
native=$(dirname "$codex")/../@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex
[ -x "$native" ] && codex=$native

# Codex refuses to put its helper links under the system temporary folder, so stay out of /tmp.
work_root=${KESTRIN_OFFLINE_WORK_DIR:-/var/tmp}
# A run that was killed outright could not remove its folder; sweep those whose owner has gone.
for stale in "$work_root"/kestrin-codex-offline.*; do
  [ -f "$stale/owner" ] || continue
  owner=$(cat "$stale/owner" 2>/dev/null || true)
  if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then rm -rf "$stale"; fi
done
work=$(mktemp -d "$work_root/kestrin-codex-offline.XXXXXX")
echo $$ >"$work/owner"
codex_home=$work/codex-home
mkdir -m 700 "$codex_home"
mock_pid="" codex_pid=""

cleanup() {
  local rc=$?
  trap - EXIT TERM INT HUP
  if [ -n "$codex_pid" ] && kill -0 "$codex_pid" 2>/dev/null; then
    kill -TERM "$codex_pid" 2>/dev/null || true
    # Codex exits within a few hundred milliseconds of SIGTERM; do not wait forever for it.
    for _ in $(seq 50); do kill -0 "$codex_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$codex_pid" 2>/dev/null || true
  fi
  if [ -n "$mock_pid" ]; then
    kill -TERM "$mock_pid" 2>/dev/null || true
    wait "$mock_pid" 2>/dev/null || true
  fi
  if [ -n "${KESTRIN_CODEX_HOME_KEEP:-}" ]; then
    mkdir -p "$KESTRIN_CODEX_HOME_KEEP" && cp -a "$codex_home/." "$KESTRIN_CODEX_HOME_KEEP/" || true
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

# Step 2: the mock model server on a free loopback port.
mock_args=(--port 0 --port-file "$work/port" --exit-with-parent)
[ -n "${KESTRIN_MOCK_MODEL_LOG:-}" ] && mock_args+=(--log "$KESTRIN_MOCK_MODEL_LOG")
/usr/bin/python3 "$root/tests/fakes/mock-model-server" "${mock_args[@]}" </dev/null &
mock_pid=$!
# Python starts in well under a second; 10 s covers a loaded CI machine.
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
if [ ! -s "$work/port" ]; then
  echo "run-codex-offline: the mock model server did not start" >&2
  exit 1
fi
port=$(cat "$work/port")

# Step 3: a configuration that sends every model request to the mock and nothing anywhere else.
cat >"$codex_home/config.toml" <<TOML
model_provider = "mock"

[model_providers.mock]
name = "mock"
base_url = "http://127.0.0.1:$port/v1"
wire_api = "responses"
requires_openai_auth = false
supports_websockets = false
request_max_retries = 0
stream_max_retries = ${KESTRIN_CODEX_STREAM_RETRIES:-0}

[analytics]
enabled = false

[features]
plugins = false
apps = false
remote_plugin = false
tool_suggest = false
unbounded_connection_retries = false
TOML

# Step 4: Codex itself, with a bare environment. Job control is off in a script, so a background
# job would read /dev/null: hand it our standard input explicitly.
exec 3<&0
stderr_target=/dev/stderr
[ -n "${KESTRIN_CODEX_STDERR:-}" ] && stderr_target=$KESTRIN_CODEX_STDERR
env -i PATH="${PATH:-/usr/bin:/bin}" HOME="${HOME:-$work}" CODEX_HOME="$codex_home" \
  setpriv --pdeathsig KILL -- "$codex" app-server <&3 2>>"$stderr_target" &
codex_pid=$!
exec 3<&-
trap 'kill -TERM "$codex_pid" 2>/dev/null || true' TERM INT HUP
status=0
while kill -0 "$codex_pid" 2>/dev/null; do
  wait "$codex_pid" && status=0 || status=$?
done
codex_pid=""
exit $status
