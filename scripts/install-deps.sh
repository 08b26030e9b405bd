#!/usr/bin/env bash
# Installs everything Kestrin needs to build, run and test on Debian 12 (run as root or with sudo).
# Idempotent: packages already present are skipped quickly; the pinned Codex CLI is cached outside
# the work tree so repeated runs do not download it again.
set -euo pipefail

CODEX_VERSION=${KESTRIN_CODEX_VERSION:-0.172.0}
CODEX_CACHE=${KESTRIN_CODEX_CACHE:-/var/cache/kestrin/codex-$CODEX_VERSION}

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config ccache git clang
  qt6-base-dev qt6-speech-dev qt6-svg-dev
  # Qt TextToSpeech's CMake package requires Qt6QmlIntegration, which only the declarative
  # development package ships; nothing of ours builds against QML itself
  qt6-declarative-dev
  qt6-speech-flite-plugin qt6-qpa-plugins
  nlohmann-json3-dev libgtest-dev libgmock-dev googletest
  libglib2.0-dev libdbus-1-dev libatspi2.0-dev
  libx11-dev libx11-xcb-dev libxcb1-dev libxcb-res0-dev libxcb-randr0-dev libxtst-dev libxi-dev
  libxcb-xtest0-dev
  libxcb-xfixes0-dev  # the island hears of a compositor coming and going (selection-owner events)
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libexttextcat-dev libexttextcat-data
  libcanberra-dev sound-theme-freedesktop
  libpulse-dev  # the microphone list from the sound server
  libgtk-3-dev libgtk-4-dev
  libxcb-shape0-dev libxcb-damage0-dev  # the screen capture hides its own windows and waits for repaints
  libisal-dev libisal2 zlib1g-dev  # the screenshot's PNG: ISA-L's fast deflate, zlib's Adler-32 arithmetic
  libpng-dev  # the tests read the screenshot's PNG back through libpng
  # running the agent
  nodejs bubblewrap
  # headless desktop session for tests
  xvfb openbox xdotool x11-xserver-utils x11-utils xclip imagemagick dbus at-spi2-core libatk-adaptor
  pulseaudio pulseaudio-utils sox flite
  python3 python3-jsonschema
  # real applications the desktop tests and the snapshot benchmark drive (GTK 3, GTK 4, LibreOffice)
  gedit gnome-calculator libreoffice-writer libreoffice-gtk3
  # a browser: set_text into a web form goes through its accessibility bridge
  chromium
  # a second browser, Debian's default one: the first snapshot after opening a page must list it
  firefox-esr
  iproute2 util-linux procps
  # locale sources: a test builds de_DE to check that tool texts ignore the user's decimal comma
  locales
  # the interface's fonts: Inter has real Light, Regular, Medium and SemiBold faces; Noto Sans
  # stands in for scripts Inter lacks
  fonts-inter fonts-noto-core
  # a compositing manager, started by the listening overlay's test of its translucent capsule
  xcompmgr
  # the login item's autostart entry is checked against the desktop-entry rules in the tests
  desktop-file-utils
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Debian's nodejs ships npm separately; the NodeSource build carries its own and conflicts with it.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q >/dev/null
  $SUDO apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
fi

# The pinned Codex CLI, cached outside the clone.
if [ ! -x "$CODEX_CACHE/node_modules/.bin/codex" ]; then
  echo "install-deps: installing @openai/codex@$CODEX_VERSION into $CODEX_CACHE" >&2
  $SUDO mkdir -p "$CODEX_CACHE"
  $SUDO npm install --silent --no-audit --no-fund --prefix "$CODEX_CACHE" "@openai/codex@$CODEX_VERSION" >/dev/null
fi
echo "install-deps: ready (codex at $CODEX_CACHE/node_modules/.bin/codex)" >&2
