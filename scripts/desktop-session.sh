#!/usr/bin/env bash
# Kestrin's private headless desktop session for desktop, voice and interface tests (Debian 12).
#   Xvfb (X11 + XTEST + XInput2) with two RandR monitors - openbox with three desktops
#   - private session D-Bus - AT-SPI bus + registryd
#   - PulseAudio (user mode, as root) with a virtual speaker and a virtual microphone
#   - speech-dispatcher (for QTextToSpeech's speechd engine)
#
# Usage:
#   bash scripts/desktop-session.sh run [--] CMD [ARG..]  start the stack, run CMD inside it, tear down,
#                                                        exit with CMD's status
#   bash scripts/desktop-session.sh selftest              start the stack, check each service, tear down
#   source scripts/desktop-session.sh; kestrin_env_up; ...; kestrin_env_down
# Packages come from scripts/install-deps.sh.
#
# Inside the stack these are exported:
#   DISPLAY XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb
#   QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
#   PULSE_SERVER PULSE_COOKIE SPEECHD_ADDRESS KESTRIN_ENV_DIR
#   KESTRIN_MIC_FEED (sink: play audio here and it comes out of the virtual mic)
#   KESTRIN_MIC (source: the virtual mic, the default source, listed by QMediaDevices::audioInputs)
#   KESTRIN_SPEAKER (sink: the default output; record KESTRIN_SPEAKER.monitor to hear what the app said)
# Helpers: kestrin_mic_play FILE.wav     kestrin_speaker_record SECONDS OUT.wav
#
# Knobs: KESTRIN_DISPLAY=:99 (default: first free display, via Xvfb -displayfd)
#        KESTRIN_SCREEN=3200x1080x24   KESTRIN_KEEP_ENV_DIR=1 (keep logs after teardown)
#        KESTRIN_MONITORS="left:1920x1080+0+0* right:1280x1024+1920+0" (NAME:WxH+X+Y, * = primary;
#          empty: one screen-sized monitor)
#        KESTRIN_NO_SPEECHD=1 (do not start speech-dispatcher)
#        KESTRIN_WM=0 (no window manager; openbox runs by default, with three desktops, for
#          _NET_ACTIVE_WINDOW and window activation like a real desktop)

_kestrin_wait() {  # _kestrin_wait SECONDS DESCRIPTION CMD...   (poll every 50 ms)
  local limit=$1 what=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= end)); then echo "kestrin-session: timed out waiting for $what" >&2; return 1; fi
    sleep 0.05
  done
}

_kestrin_ms() { date +%s%3N; }

kestrin_env_up() {
  local t0 t; t0=$(_kestrin_ms)
  KESTRIN_ENV_DIR=${KESTRIN_ENV_DIR:-$(mktemp -d /tmp/kestrin-session.XXXXXX)}
  export KESTRIN_ENV_DIR
  mkdir -p "$KESTRIN_ENV_DIR/xdg" "$KESTRIN_ENV_DIR/home" "$KESTRIN_ENV_DIR/pids"
  chmod 700 "$KESTRIN_ENV_DIR/xdg"
  export XDG_RUNTIME_DIR="$KESTRIN_ENV_DIR/xdg"
  local d=$KESTRIN_ENV_DIR p=$KESTRIN_ENV_DIR/pids

  # 1. Xvfb
  t=$(_kestrin_ms)
  if [[ -n ${KESTRIN_DISPLAY:-} ]]; then
    Xvfb "$KESTRIN_DISPLAY" -screen 0 "${KESTRIN_SCREEN:-3200x1080x24}" -nolisten tcp -noreset >"$d/xvfb.log" 2>&1 &
    echo $! >"$p/xvfb"
    export DISPLAY=$KESTRIN_DISPLAY
  else
    Xvfb -displayfd 3 -screen 0 "${KESTRIN_SCREEN:-3200x1080x24}" -nolisten tcp -noreset 3>"$d/display" >"$d/xvfb.log" 2>&1 &
    echo $! >"$p/xvfb"
    _kestrin_wait 10 "Xvfb display number" test -s "$d/display" || { kestrin_env_down; return 1; }
    export DISPLAY=":$(head -1 "$d/display")"
  fi
  _kestrin_wait 10 "Xvfb on $DISPLAY" xdpyinfo || { cat "$d/xvfb.log" >&2; kestrin_env_down; return 1; }
  sleep 0.1
  _kestrin_alive "$(cat "$p/xvfb")" || { echo "kestrin-session: Xvfb exited (display $DISPLAY taken?)" >&2; cat "$d/xvfb.log" >&2; kestrin_env_down; return 1; }
  echo "kestrin-session: Xvfb $DISPLAY pid $(cat "$p/xvfb") ($(( $(_kestrin_ms) - t )) ms)" >&2
  local monitors=${KESTRIN_MONITORS-left:1920x1080+0+0* right:1280x1024+1920+0}
  if [[ -n $monitors ]]; then
    # shellcheck disable=SC2086
    python3 "$(dirname "${BASH_SOURCE[0]}")/x11-monitors.py" $monitors || { kestrin_env_down; return 1; }
  fi

  # 2. private session bus (export it before any Qt/GTK program runs, or libdbus autolaunches a stray bus)
  t=$(_kestrin_ms)
  # HOME points into the state dir so bus-activated services (dconf-service, ...) never write to the real $HOME
  HOME="$d/home" dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=3 \
    3>"$d/dbus.addr" >"$d/dbus.log" 2>&1 &
  echo $! >"$p/dbus"
  _kestrin_wait 10 "session bus" test -s "$d/dbus.addr" || { kestrin_env_down; return 1; }
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$d/dbus.addr")
  echo "kestrin-session: session bus pid $(cat "$p/dbus") ($(( $(_kestrin_ms) - t )) ms)" >&2
  if [[ ${KESTRIN_WM:-1} != 0 ]]; then
    mkdir -p "$d/openbox"
    cat >"$d/openbox/rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <desktops><number>3</number><firstdesk>1</firstdesk><popupTime>0</popupTime></desktops>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><monitor>Primary</monitor></placement>
</openbox_config>
EOF
    HOME="$d/home" openbox --sm-disable --config-file "$d/openbox/rc.xml" >"$d/openbox.log" 2>&1 &
    echo $! >"$p/wm"
    _kestrin_wait 10 "window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || { kestrin_env_down; return 1; }
    echo "kestrin-session: openbox pid $(cat "$p/wm")" >&2
  fi

  # 3. AT-SPI bus + registry, accessibility switched on for every toolkit
  t=$(_kestrin_ms)
  # GSETTINGS_BACKEND=memory: setting IsEnabled below would otherwise persist toolkit-accessibility=true in ~/.config/dconf
  HOME="$d/home" GSETTINGS_BACKEND=memory /usr/libexec/at-spi-bus-launcher --launch-immediately >"$d/at-spi-bus-launcher.log" 2>&1 &
  echo $! >"$p/atspi-launcher"
  _kestrin_wait 10 "AT-SPI bus" dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    || { kestrin_env_down; return 1; }
  HOME="$d/home" /usr/libexec/at-spi2-registryd >"$d/at-spi2-registryd.log" 2>&1 &
  echo $! >"$p/atspi-registryd"
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
  export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
  echo "kestrin-session: AT-SPI launcher pid $(cat "$p/atspi-launcher"), registryd pid $(cat "$p/atspi-registryd") ($(( $(_kestrin_ms) - t )) ms)" >&2

  # 4. PulseAudio, user mode as root (only warns), no autodetection, anonymous auth on a private socket
  t=$(_kestrin_ms)
  export KESTRIN_SPEAKER=kestrin_speaker KESTRIN_MIC_FEED=kestrin_mic_feed KESTRIN_MIC=kestrin_mic
  mkdir -p "$XDG_RUNTIME_DIR/pulse"
  cat >"$d/kestrin.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native auth-cookie=$d/pulse-cookie
load-module module-null-sink sink_name=$KESTRIN_SPEAKER sink_properties=device.description=Kestrin_Speaker
load-module module-null-sink sink_name=$KESTRIN_MIC_FEED rate=16000 channels=1 format=s16le sink_properties=device.description=Kestrin_Mic_Feed
load-module module-remap-source master=$KESTRIN_MIC_FEED.monitor source_name=$KESTRIN_MIC source_properties=device.description=Kestrin_Virtual_Mic
set-default-sink $KESTRIN_SPEAKER
set-default-source $KESTRIN_MIC
EOF
  HOME="$d/home" pulseaudio -n -F "$d/kestrin.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no --enable-memfd=no --log-target=file:"$d/pulseaudio.log" >"$d/pulseaudio.out" 2>&1 &
  echo $! >"$p/pulseaudio"
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native" PULSE_COOKIE="$d/pulse-cookie"
  _kestrin_wait 15 "PulseAudio" pactl info || { cat "$d/pulseaudio.log" >&2; kestrin_env_down; return 1; }
  echo "kestrin-session: PulseAudio pid $(cat "$p/pulseaudio") ($(( $(_kestrin_ms) - t )) ms)" >&2

  # 5. speech-dispatcher on a private socket (otherwise libspeechd autospawns one that idles out after ~5 s)
  if [[ -z ${KESTRIN_NO_SPEECHD:-} ]] && command -v speech-dispatcher >/dev/null; then
    t=$(_kestrin_ms)
    mkdir -p "$d/speechd"
    export SPEECHD_ADDRESS="unix_socket:$d/speechd/speechd.sock"
    HOME="$d/home" speech-dispatcher -d -t 0 -c unix_socket -S "$d/speechd/speechd.sock" -P "$d/speechd/pid" \
      -L "$d/speechd" >"$d/speechd/out.log" 2>&1
    _kestrin_wait 10 "speech-dispatcher" test -S "$d/speechd/speechd.sock" || { kestrin_env_down; return 1; }
    cp "$d/speechd/pid" "$p/speechd"
    echo "kestrin-session: speech-dispatcher pid $(cat "$p/speechd") ($(( $(_kestrin_ms) - t )) ms)" >&2
  fi
  export -f kestrin_mic_play kestrin_speaker_record   # usable from child bash scripts
  echo "kestrin-session: stack up in $(( $(_kestrin_ms) - t0 )) ms (state in $KESTRIN_ENV_DIR)" >&2
}

_kestrin_alive() {  # running and not a zombie (daemonized children are reaped late by init)
  kill -0 "$1" 2>/dev/null && [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != Z ]]
}

_kestrin_stop() {  # _kestrin_stop NAME : SIGTERM the recorded pid, wait up to 5 s, then SIGKILL
  local f="$KESTRIN_ENV_DIR/pids/$1" pid i t
  [[ -f $f ]] || return 0
  pid=$(cat "$f"); t=$(_kestrin_ms)
  if _kestrin_alive "$pid"; then
    kill "$pid" 2>/dev/null
    for ((i = 0; i < 100; i++)); do _kestrin_alive "$pid" || break; sleep 0.05; done
    _kestrin_alive "$pid" && { echo "kestrin-session: $1 ($pid) ignored SIGTERM, killing" >&2; kill -9 "$pid" 2>/dev/null; }
  fi
  [[ -n ${KESTRIN_VERBOSE:-} ]] && echo "kestrin-session: stopped $1 ($pid) in $(( $(_kestrin_ms) - t )) ms" >&2
  rm -f "$f"
}

kestrin_env_down() {
  [[ -n ${KESTRIN_ENV_DIR:-} && -d $KESTRIN_ENV_DIR/pids ]] || return 0
  local t0; t0=$(_kestrin_ms)
  # children of at-spi-bus-launcher (the a11y dbus-daemon) are stopped explicitly too
  local a11y_bus=""
  [[ -f $KESTRIN_ENV_DIR/pids/atspi-launcher ]] && a11y_bus=$(ps -o pid= --ppid "$(cat "$KESTRIN_ENV_DIR/pids/atspi-launcher")" 2>/dev/null | tr -d ' ')
  for n in speechd pulseaudio atspi-registryd atspi-launcher; do _kestrin_stop "$n"; done
  for pid in $a11y_bus; do echo "$pid" >"$KESTRIN_ENV_DIR/pids/a11y-bus-$pid"; _kestrin_stop "a11y-bus-$pid"; done
  for n in dbus wm xvfb; do _kestrin_stop "$n"; done
  echo "kestrin-session: stack down in $(( $(_kestrin_ms) - t0 )) ms" >&2
  if [[ -z ${KESTRIN_KEEP_ENV_DIR:-} ]]; then rm -rf "$KESTRIN_ENV_DIR"; else echo "kestrin-session: logs kept in $KESTRIN_ENV_DIR" >&2; fi
  unset KESTRIN_ENV_DIR
}

kestrin_mic_play() {  # kestrin_mic_play FILE.wav : real-time playback into the virtual microphone
  paplay --latency-msec=50 --device="$KESTRIN_MIC_FEED" "$1"
}

kestrin_speaker_record() {  # kestrin_speaker_record SECONDS OUT.wav : capture what was played to the default output
  timeout --signal=INT "$1" parecord --latency-msec=50 --device="$KESTRIN_SPEAKER.monitor" --file-format=wav "$2" || true
}

kestrin_selftest() {
  local fail=0 tmp="$KESTRIN_ENV_DIR/selftest"
  mkdir -p "$tmp"
  xdpyinfo | grep -q XTEST && xdpyinfo | grep -q XInputExtension && echo "ok   X11 $DISPLAY has XTEST and XInputExtension" || { echo "FAIL X11"; fail=1; }
  import -window root "$tmp/root.png" && echo "ok   screenshot $(identify -format '%wx%h' "$tmp/root.png")" || { echo "FAIL screenshot"; fail=1; }
  [[ $(dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Get \
      string:org.a11y.Status string:IsEnabled | tail -1) == *true* ]] && echo "ok   AT-SPI IsEnabled=true" || { echo "FAIL AT-SPI"; fail=1; }
  dbus-send --print-reply --bus="$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | tr -d ' ')" \
    --dest=org.a11y.atspi.Registry /org/a11y/atspi/accessible/root org.a11y.atspi.Accessible.GetChildren >/dev/null \
    && echo "ok   AT-SPI registry answers on the a11y bus" || { echo "FAIL AT-SPI registry"; fail=1; }
  pactl list short sources | grep -q "^[0-9]*[[:space:]]$KESTRIN_MIC[[:space:]]" && echo "ok   PulseAudio source $KESTRIN_MIC" || { echo "FAIL pulse source"; fail=1; }
  flite -t "run the tests" -o "$tmp/say.wav" && sox "$tmp/say.wav" -r 16000 -c 1 -b 16 "$tmp/say16.wav"
  timeout --signal=INT 4 parecord --latency-msec=50 --device="$KESTRIN_MIC" --rate=16000 --channels=1 --format=s16le \
    --file-format=wav "$tmp/rec.wav" & local rp=$!
  sleep 0.3; kestrin_mic_play "$tmp/say16.wav"; wait $rp
  local peak; peak=$(sox "$tmp/rec.wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
  awk -v p="$peak" 'BEGIN { exit !(p > 0.3) }' && echo "ok   virtual mic recorded speech (peak $peak)" || { echo "FAIL virtual mic (peak $peak)"; fail=1; }
  local hyp; hyp=$(pocketsphinx_continuous -infile "$tmp/rec.wav" -logfn /dev/null 2>/dev/null | tr '\n' ' ')
  echo "info pocketsphinx (generic LM) heard: '$hyp'"
  command -v spd-say >/dev/null && [[ -z ${KESTRIN_NO_SPEECHD:-} ]] && { spd-say -w "hello" 2>/dev/null; echo "info spd-say rc=$?"; }
  return $fail
}

_kestrin_main() {
  case "${1:-}" in
    run)
      shift; [[ ${1:-} == -- ]] && shift
      kestrin_env_up || exit 1
      trap 'kestrin_env_down' EXIT
      trap 'exit 130' INT TERM
      "$@"
      ;;
    selftest)
      kestrin_env_up || exit 1
      trap 'kestrin_env_down' EXIT
      kestrin_selftest
      ;;
    *) sed -n '2,25p' "$0"; exit 2 ;;
  esac
}

# executed (not sourced): dispatch
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then _kestrin_main "$@"; fi
